// Widgets: writes a snapshot for the desktop widgets, tells the widget host
// to reload, and carries out the actions their buttons start.
(function widgetScreens() {
  'use strict';
  const files = Tarn.modules.TarnSharedFiles;
  if (!files) return;
  const { view, text, button, addTab } = TarnSample;

  const status = text('', { height: 28 });
  const log = text('', { height: 28 });

  // A small snapshot in the widgets' format: times in milliseconds since 1970.
  function sampleSnapshot() {
    const now = Date.now();
    const hour = 3600 * 1000;
    const dayKey = (t) => {
      const d = new Date(t);
      const p = (n) => String(n).padStart(2, '0');
      return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
    };
    const list = (items, total) => ({ total: total === undefined ? items.length : total, items: items });
    return {
      schema: 2, generatedAt: now, lang: 'cs', locked: false, signedIn: true, owner: 'ukazka',
      can: { task: true, shift: true, meeting: true },
      refs: { a: { name: 'Severní světlo', client: 'Korvane', from: '#F2A65A', to: '#7A2E12' } },
      notices: [{ key: 'late', tint: 'red', title: '2 úkoly po termínu', detail: 'Poslat shot list',
        sub: 'Severní světlo – Korvane', route: '/ukoly' }],
      shifts: list([{ id: '1', title: 'Severní světlo', role: 'Kamera', start: now + hour, end: now + 5 * hour,
        ref: 'a', sub: 'Korvane', place: 'Praha', proposal: true }]),
      meetings: list([{ id: '1', title: 'Produkční porada', start: now + 2 * hour, end: now + 3 * hour,
        allDay: false, place: 'Online', online: true, ref: 'a', sub: 'Severní světlo', invited: true, live: false }]),
      tasks: list([
        { id: '1', title: 'Poslat shot list', due: now + hour, column: 'progress', ref: 'a', sub: 'Severní světlo', tap: true },
        { id: '2', title: 'Schválit rozpočet', due: now + 26 * hour, column: 'review', sub: '', tap: true },
      ], 4),
      events: list([{ id: 'e1', title: 'Natáčení', start: now + hour, end: now + 5 * hour, allDay: false,
        cal: 'smeny', sub: 'Severní světlo', route: '/kalendar' }]),
      projects: list([{ id: 'a', ref: 'a', phase: 'Natáčení', days: [dayKey(now), dayKey(now + 24 * hour)] }]),
      chats: { total: 1, items: [{ id: '1', name: 'Obecné', sub: 'Severní světlo', at: now - hour, unread: 2,
        kind: 'project', initials: 'SS', ref: 'a' }], unread: 2, unreadChats: 1 },
      finance: { total: 0, items: [], todo: 0 },
      shoot: { total: 1, items: [{ id: '1', ref: 'a', date: dayKey(now), title: '', call: '6:30', place: 'Praha',
        index: 1, count: 2 }], program: [{ time: '7:00', title: 'Scéna 12 · Kuchyň' }], programTotal: 1 },
    };
  }

  // Pictures the snapshot names ({ key, url, width, height, png }) and the
  // hosts they may come from; the sample's project has none, so the cache
  // only empties itself. Keys here are the refs' keys.
  const pictures = [];
  const pictureHosts = [];

  async function publish() {
    const snapshot = sampleSnapshot();
    const names = await files.cacheWidgetImages(pictures, pictureHosts);
    Object.keys(names).forEach((key) => { if (snapshot.refs[key]) snapshot.refs[key].img = names[key]; });
    const written = files.writeWidgetSnapshot(JSON.stringify(snapshot));
    files.reloadWidgets();
    status.setProps({ text: written ? 'Data pro widgety zapsána' : 'Data pro widgety se nepodařilo zapsat' });
  }

  // What a widget's button did, as a person reads it: the item by its title.
  const actionText = (a) => {
    const list = { task: 'tasks', shift: 'shifts', meeting: 'meetings' }[a.kind];
    const item = list && sampleSnapshot()[list].items.find((i) => i.id === a.item);
    const title = item ? ' „' + item.title + '“' : '';
    if (a.kind === 'task') return 'Úkol' + title + (a.to === 'done' ? ' je hotový' : ' už není hotový');
    if (a.kind === 'shift') return 'Směna' + title + ' potvrzena';
    if (a.kind === 'meeting') return 'Účast na schůzce' + title + ' potvrzena';
    return 'Akce widgetu provedena';
  };
  // The sample app has no data to change: every action succeeds as asked.
  function takeActions() {
    const actions = JSON.parse(files.takeWidgetActions());
    actions.forEach((a) => {
      files.finishWidgetAction(a.id, true, a.kind === 'task' && a.to === 'done' ? 'progress' : null);
      log.setProps({ text: 'Z widgetu: ' + actionText(a) });
    });
  }
  files.addListener('onWidgetAction', takeActions);
  files.addListener('onWidgetRefresh', () => { publish().then(() => files.finishWidgetRefresh(true)); });
  files.startWidgetActions();
  takeActions();
  publish();

  // Whether the widget program runs, and a way to start it with its gallery.
  const hostState = text('', { height: 28 });
  let galleryButton = null;
  function showHost() {
    if (!files.widgetsEmbedded) {
      hostState.setProps({ text: 'Program tarn-widgets tu není nainstalovaný, widgety na ploše nelze ukázat.' });
      return;
    }
    const running = files.widgetHostRunning();
    hostState.setProps({ text: running ? 'Widgety na ploše běží (program tarn-widgets).'
      : 'Widgety na ploše neběží. Spusťte je a v galerii vyberte, které přidat.' });
    galleryButton.setProps({ title: running ? 'Otevřít galerii widgetů' : 'Spustit widgety a otevřít galerii' });
  }
  function openGallery() {
    if (!files.openWidgetGallery()) {
      hostState.setProps({ text: 'Program tarn-widgets se nepodařilo spustit.' });
      return;
    }
    hostState.setProps({ text: 'Otevírá se galerie widgetů…' });
    setTimeout(showHost, 2000);
  }
  if (files.widgetsEmbedded) galleryButton = button('Spustit widgety a otevřít galerii', openGallery);
  showHost();
  setInterval(showHost, 3000);

  addTab('Widgety', view('View', { style: { padding: 12 } }, [
    hostState,
    ...(galleryButton ? [galleryButton] : []),
    button('Zapsat data pro widgety a obnovit je', publish),
    button('Smazat akce widgetů', () => { files.clearWidgetActions(); files.reloadWidgets(); }),
    button('Smazat obrázky widgetů', () => { files.clearWidgetImages(); files.reloadWidgets(); }),
    status, log]));
})();
