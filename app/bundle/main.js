// Sample JavaScript bundle: exercises every registered native module and
// builds one small screen of the host's views.
(function () {
  'use strict';
  const names = Object.keys(Tarn.modules);
  Tarn.log('Ukázkový bundle: moduly ' + (names.length ? names.join(', ') : '(žádné)'));

  // The menu bar: the shell rebuilds it from this model.
  const menuModel = {
    about: {
      t: 'O aplikaci Tarn',
      ch: [{ id: 'web', t: 'Web', sf: 'globe' }, { id: 'licence', t: 'Licence', sf: 'doc.text' }],
    },
    app: [{ id: 'settings', t: 'Nastavení…', k: ',', m: ['cmd'], sf: 'gear' }],
    file: [
      { id: 'new-task', t: 'Nový úkol', k: 'n', m: ['cmd'], sf: 'plus' },
      { id: 'open', t: 'Otevřít…', k: 'o', m: ['cmd'] },
      { t: 'Export', ch: [{ id: 'export-pdf', t: 'PDF' }, { id: 'export-fdx', t: 'Final Draft' }] },
    ],
    edit: [{ id: 'find', t: 'Hledat', k: 'f', m: ['cmd'] }],
    view: [
      { id: 'sidebar', t: 'Boční panel', k: 's', m: ['cmd', 'ctrl'], c: true },
      { id: 'semafor', t: 'Tlačítka okna pod sebou', k: 'l', m: ['cmd', 'alt'] },
      { id: 'next-tab', t: 'Další karta', k: 'n', m: ['cmd', 'alt'] },
      { id: 'previous-tab', t: 'Předchozí karta', k: 'p', m: ['cmd', 'alt'] },
      { id: 'scheme', t: 'Ukázky tmavě / světle', k: 'k', m: ['cmd', 'alt'] },
    ],
    menus: [
      { t: 'Kalendář', ch: [{ id: 'today', t: 'Dnes', k: 't', m: ['cmd'] }, { id: 'week', t: 'Týden' }] },
      { t: 'Scénář', ch: [{ id: 'new-scene', t: 'Nová scéna', k: 'return', m: ['cmd'] }] },
    ],
    help: [{ id: 'help', t: 'Nápověda Tarn', k: '?', m: ['cmd'] }],
  };

  const keys = Tarn.requireModule('TarnKeys');
  let selectedTab = 0;
  const schemeSwitches = {};
  // The window buttons in a row, or in a column after the menu command.
  let semaforVertical = false;
  keys.addListener('onMenuAction', (e) => {
    Tarn.log('Nabídka: ' + e.id + (e.overlay ? ' (panel otevřen)' : ''));
    if (e.id === 'semafor') {
      semaforVertical = !semaforVertical;
      keys.setSemaforVertical(semaforVertical);
    }
    if (e.id === 'next-tab' || e.id === 'previous-tab') {
      selectedTab = (selectedTab + (e.id === 'next-tab' ? 1 : titles.length - 1)) % titles.length;
      tabs.setProps({ selectedIndex: selectedTab });
      tabShown(selectedTab);
      Tarn.log('Karta ' + (selectedTab + 1) + ' z ' + titles.length + ': ' + titles[selectedTab]);
    }
    // The shown screen's light and dark look, where it has both.
    if (e.id === 'scheme') {
      const toggle = schemeSwitches[titles[selectedTab]];
      Tarn.log(toggle ? 'Vzhled: ' + toggle() : 'Vzhled: karta má jen jeden');
    }
  });
  keys.addListener('onShortcut', (e) => Tarn.log('Zkratka: ' + e.id));
  keys.addListener('onCloseRequest', (e) => {
    Tarn.log('Zavřít: ' + e.kind);
    keys.setOverlayOpen(false);
  });
  keys.setMenuModel(JSON.stringify(menuModel));
  keys.setOverlayOpen(false);
  keys.setActiveShortcuts(['today', 'new-task']);
  keys.setOrgShortcuts(['calendar', 'tasks', 'chat']);
  keys.setSemaforVertical(false);

  // The screen: tabs; the first holds a split view with a sidebar and a
  // form above a list, the second the screenplay.
  const view = (type, props, children) => {
    const v = Tarn.createView(type, props || {});
    for (const c of children || []) v.appendChild(c);
    return v;
  };
  const text = (t, style) => view('Text', { text: t, style: style || {} });

  // Named keys while the key view has the focus.
  const keyView = view('TarnKeysView', { focused: true, mediaKeys: true, calendarKeys: true });
  keyView.addListener('onKey', (e) => Tarn.log('Klávesa: ' + e.key));

  // A menu whose items carry shortcuts of their own: they work with the menu closed.
  const menu = view('MenuView', {
    title: 'Akce',
    actions: [
      { id: 'duplicate', title: 'Duplikovat', keyInput: 'd', keyModifiers: ['cmd', 'shift'] },
      { id: 'delete', title: 'Smazat', keyInput: 'Backspace', keyModifiers: ['cmd'], attributes: { destructive: true } },
      { title: 'Více', subactions: [{ id: 'rename', title: 'Přejmenovat', keyInput: 'Enter' }] },
    ],
    style: { alignSelf: 'flex-start', marginTop: 8 },
  });
  menu.addListener('onPressAction', (e) => Tarn.log('Akce: ' + e.event));

  // The form: Return in the field adds the task.
  const title = view('TextInput', { placeholder: 'Nový úkol', style: { flexGrow: 1 } });
  let typed = '';
  title.addListener('onChangeText', (e) => { typed = e.text; });
  const form = view('TarnReturnKeyView', { enabled: true, style: { flexDirection: 'row', alignItems: 'center' } },
    [text('Úkol:', { width: 60 }), title]);

  // The list: a secondary click anywhere on it is reported.
  const tasks = ['Obhlídka lokace', 'Kostýmní zkouška', 'Natáčecí plán na pondělí', 'Rezervace techniky',
    'Čtená zkouška', 'Schválení rozpočtu', 'Casting komparzu', 'Střihová schůzka'];
  const rows = view('TarnSecondaryClickView', { style: { padding: 4 } },
    tasks.map((t, i) => text((i + 1) + '. ' + t, { height: 28, paddingLeft: 4 })));
  rows.addListener('onSecondaryClick', (e) => Tarn.log('Pravé tlačítko: ' + e.x + ', ' + e.y));
  const addTask = () => {
    if (!typed) return;
    rows.appendChild(text((rows.children.length + 1) + '. ' + typed, { height: 28, paddingLeft: 4 }));
    typed = '';
    title.setProps({ value: '' });
  };
  form.addListener('onReturn', () => { Tarn.log('Return'); addTask(); });
  const list = view('ScrollView', { style: { flexGrow: 1, marginTop: 8 } }, [rows]);

  const sidebar = view('View', { style: { padding: 12 } },
    ['Kalendář', 'Úkoly', 'Natáčecí dny', 'Chaty'].map((t) => text(t, { height: 28 })));
  const content = view('View', { style: { padding: 12 } }, [text('Úkoly', { height: 28 }), form, menu, list]);
  const split = view('SplitView', { preferredDisplayMode: 'oneBesideSecondary' }, [sidebar, content]);
  split.addListener('onDisplayModeWillChange', (e) => Tarn.log('Boční panel: ' + e.from + ' → ' + e.to));

  const tabs = view('TabsHost', { tabTitles: ['Úkoly', 'Scénář'], selectedIndex: 0, style: { flexGrow: 1 } }, [split]);
  tabs.addListener('onTabSelect', (e) => {
    selectedTab = e.index;
    tabShown(e.index);
    Tarn.log('Karta: ' + e.index);
  });

  // The editor's key view: reports keys once the editor asks for the focus.
  const editor = view('TarnEditorKeysView', { focused: false, consumeCombos: ['z|c', 'z|cs'], canUndo: false });
  editor.addListener('onEditorKey', (e) => Tarn.log('Editor: ' + e.key + (e.down ? ' ↓' : ' ↑')));

  const root = view('View', {}, [keyView, editor, tabs]);
  root.mount();
  requestAnimationFrame((t) => Tarn.log('První snímek: ' + Math.round(t) + ' ms'));

  // Handoff: the page the user is on; a page continued from elsewhere arrives as a route.
  const handoff = Tarn.requireModule('TarnHandoff');
  handoff.addListener('onContinue', () => Tarn.log('Handoff: otevřít pokračující stránku'));
  handoff.takePendingRoute().then((route) => {
    if (route !== null) Tarn.log('Handoff: stránka čekala od spuštění');
  });
  handoff.setActivity('/kalendar', 'Kalendář', 'https://tarn.cz/kalendar');

  // Orientation: a desktop window turns freely and has no fold or reserved regions.
  const orientation = Tarn.requireModule('TarnOrientation');
  orientation.addListener('onReservedRegionsChange', (e) => Tarn.log('Vyhrazené oblasti: ' + e.regions.length));
  orientation.setPhonePortraitLock(true);
  const fold = orientation.getFoldState();
  Tarn.log('Skládací: ' + fold.isDuo + ', rozloženo: ' + fold.unfolded +
    ', vyhrazené oblasti: ' + orientation.getReservedRegions().length +
    ', osa lišty: ' + orientation.supportsBarAxisBehavior());

  // Caller ID: the published numbers go to the call directory.
  const callerId = Tarn.requireModule('TarnCallerId');
  callerId.sync([{ phone: 420777123456, label: 'Produkce' }, { phone: 420602000111.7, label: 'Lokace' }])
    .then(() => callerId.status())
    .then((enabled) => Tarn.log('Identifikace volajících: ' + (enabled ? 'zapnuta' : 'vypnuta')))
    .catch((e) => Tarn.log('Identifikace volajících selhala: ' + e.code));

  // Previs audio: nothing plays yet, so the position is -1.
  if (Tarn.modules.TarnAudio) {
    const audio = Tarn.modules.TarnAudio;
    audio.setMasterGain(1);
    audio.cancel('zadna-uloha');
    Tarn.log('Zvuk: mikrofon ' + audio.micPermission() + ', pozice ' + audio.position());
  }

  // What a person writes is kept by the host's storage across runs. A saved
  // document that does not read is set aside (the storage keeps it) and the
  // screen says so; the screen then starts from its sample.
  const storage = Tarn.modules.Storage;
  const savedDocument = (name, isValid) => {
    if (!storage) return { value: null, note: '' };
    try {
      const saved = storage.getItem(name);
      if (saved === null) return { value: null, note: '' };
      let value;
      try {
        value = JSON.parse(saved);
      } catch (e) {
        value = undefined;
      }
      if (value !== undefined && isValid(value)) return { value: value, note: '' };
      const aside = storage.setAside(name);
      return { value: null, note: 'Uložená data nešla přečíst. Soubor zůstal stranou jako „' + aside +
        '“ ve složce dat aplikace.' };
    } catch (e) {
      return { value: null, note: e.message };
    }
  };
  // Hands the text over at once; the Promise settles when it is on disk.
  const save = (name, textToKeep) => (storage ? storage.setItem(name, textToKeep)
    : Promise.reject(new Error('Úložiště aplikace není k dispozici.')));
  // Czech forms of a count: 1 strana, 2–4 strany, 5 stran (0 stran).
  const counted = (n, one, few, many) => n + ' ' + (n === 1 ? one : n >= 2 && n <= 4 ? few : many);
  let screenplayScreen = null;

  // Screenplay editor: the sample's script, paginated here as the JavaScript
  // layer does it, its copy kept by the editor's patches and saved.
  if (Tarn.modules.TarnScreenplay) {
    const smartSource = TarnScreenplaySample.source;
    const saved = savedDocument('sample-screenplay', (v) => Array.isArray(v) && v.length > 0 &&
      v.every((e) => e !== null && typeof e === 'object' && typeof e.id === 'string' && e.id !== ''));
    let elements = saved.value || TarnScreenplaySample.script();
    const pager = TarnScreenplayPages.create('a4');
    let layoutJson = JSON.stringify(pager.paginate(elements));
    const screenplay = Tarn.createView('TarnScreenplayView', {
      elementsJson: JSON.stringify(elements),
      revision: '1',
      layoutJson: layoutJson,
      smartTypeJson: JSON.stringify(smartSource),
      format: 'a4',
      viewMode: 'pages',
      zoom: 1,
      colorScheme: 'light',
      style: { flexGrow: 1 },
    });
    // Under the pages: how many there are, a save that failed, and what the
    // person should know (a saved script set aside, a card's button).
    const status = text('', { height: 22, marginLeft: 16 });
    let pages = 0;
    let saveProblem = '';
    let notice = saved.note;
    let openNotice = null;
    const showStatus = () => status.setProps({
      text: [counted(pages, 'strana', 'strany', 'stran'), saveProblem, notice].filter((t) => t !== '').join(' · '),
    });
    const paginate = () => {
      const layout = pager.paginate(elements);
      pages = layout.pages.length;
      const json = JSON.stringify(layout);
      if (json !== layoutJson) {
        layoutJson = json;
        screenplay.setProps({ layoutJson: json });
      }
    };
    // Where each element is in `elements`, while the order stays: typing
    // changes one element in place.
    let positions = null;
    const applyPatch = (patch) => {
      const upserts = patch.upserts || [];
      if (!patch.order && !(patch.removedIds || []).length) {
        if (!positions) positions = new Map(elements.map((e, i) => [e.id, i]));
        if (upserts.every((u) => positions.has(u.id))) {
          for (const u of upserts) elements[positions.get(u.id)] = u;
          return;
        }
      }
      positions = null;
      const byId = new Map(elements.map((e) => [e.id, e]));
      const fresh = [];
      for (const u of upserts) {
        if (!byId.has(u.id)) fresh.push(u);
        byId.set(u.id, u);
      }
      for (const id of patch.removedIds || []) byId.delete(id);
      const order = patch.order || elements.map((e) => e.id).concat(fresh.map((e) => e.id));
      elements = order.map((id) => byId.get(id)).filter((e) => e !== undefined);
    };
    const keep = () => {
      save('sample-screenplay', JSON.stringify(elements)).then(() => {
        if (saveProblem === '') return;
        saveProblem = '';
        showStatus();
      }, (e) => {
        saveProblem = 'Scénář se nepodařilo uložit: ' + e.message;
        showStatus();
      });
    };
    screenplay.addListener('onEditorPatch', (e) => {
      const patch = JSON.parse(e.patch);
      Tarn.log('Scénář: změny, ' + (patch.upserts || []).length + ' prvků');
      applyPatch(patch);
      paginate();
      if (notice === openNotice) notice = '';
      showStatus();
      keep();
    });
    screenplay.addListener('onEditorZoom', (e) => {
      Tarn.log('Scénář: lupa ' + e.zoom);
      screenplay.setProps({ zoom: e.zoom });
    });
    // The cards' buttons: the sample has no screens of its own for the cast
    // and the locations; it says so until the next edit.
    screenplay.addListener('onEntityOpen', (e) => {
      const isLocation = e.kind === 'location';
      const entity = (isLocation ? smartSource.locations : smartSource.characters).find((x) => x.id === e.id);
      const name = entity ? entity.name : e.id;
      openNotice = isLocation
        ? 'Lokace ' + name + (entity && entity.address ? ', ' + entity.address : '') +
          ': ukázka nemá obrazovku lokací.'
        : 'Postava ' + name + (entity && entity.actor ? ' (hraje ' + entity.actor + ')' : '') +
          ': ukázka nemá obrazovku obsazení.';
      notice = openNotice;
      showStatus();
    });
    const column = view('View', { style: { flexGrow: 1 } }, [screenplay, status]);
    tabs.appendChild(column);
    paginate();
    showStatus();
    // The sample's own start: a transition inserted by command, which comes back as a patch.
    if (!saved.value) {
      screenplay.call('command', JSON.stringify({
        kind: 'insertElements', afterId: 'e2',
        elements: [{ id: 'ins1', type: 'transition', text: 'PROLÍNAČKA:' }],
      }));
    }
    screenplayScreen = { view: screenplay, elements: () => elements, layout: () => layoutJson };
  }

  // Every further screen is a tab of its own; the files in screens/ add theirs through TarnSample.
  const titles = ['Úkoly'];
  if (Tarn.modules.TarnScreenplay) titles.push('Scénář');
  // What a screen needs only once seen (an engine it would start) waits for its first showing.
  const firstShows = [];
  const addTab = (title, screen, onFirstShow) => {
    titles.push(title);
    firstShows[titles.length - 1] = onFirstShow;
    tabs.appendChild(screen);
    tabs.setProps({ tabTitles: titles });
  };
  const tabShown = (index) => {
    const first = firstShows[index];
    firstShows[index] = null;
    if (first) first();
  };
  tabs.setProps({ tabTitles: titles });
  // Every sample screen's buttons: the host's push button, as wide as its title.
  const button = (label, onPress) => {
    const b = view('Button', { title: label, style: { height: 30, paddingLeft: 10, paddingRight: 10, marginTop: 4,
      marginRight: 8, alignSelf: 'flex-start' } });
    b.addListener('onPress', onPress);
    return b;
  };
  // secret: the field shows dots (passwords, passes).
  const field = (placeholder, initial, secret) => {
    const f = view('TextInput', { placeholder: placeholder, value: initial || '', secureTextEntry: !!secret,
      style: { height: 28, marginTop: 4 } });
    f.value = initial || '';
    f.addListener('onChangeText', (e) => { f.value = e.text; });
    return f;
  };
  // A screen with a light and a dark look hands its switch here, for the menu's shortcut;
  // the switch answers the look it turned to.
  const addSchemeSwitch = (title, toggle) => { schemeSwitches[title] = toggle; };
  // The window's status line under every tab: the answer to a menu command that no one
  // screen owns shows where the person is, for a while.
  const windowStatus = text('', { height: 0 });
  root.appendChild(windowStatus);
  let windowStatusTimer = null;
  const announce = (message) => {
    windowStatus.setProps({ text: message, style: { height: 28, marginLeft: 12, marginRight: 12 } });
    clearTimeout(windowStatusTimer);
    windowStatusTimer = setTimeout(() => windowStatus.setProps({ text: '', style: { height: 0 } }), 12000);
  };
  globalThis.TarnSample = { view, text, button, field, addTab, addSchemeSwitch, announce, content, savedDocument, save,
    counted, screenplay: screenplayScreen };

  // App lock: the menu switches it on and locks; unlocking with the password switches it off again.
  if (Tarn.modules.TarnAppLock) {
    const appLock = Tarn.modules.TarnAppLock;
    const lockTexts = { subtitle: 'Odemkni heslem svého účtu.', unlockAccessibilityLabel: 'Odemknout heslem' };
    appLock.addListener('onLockChange', (e) => {
      Tarn.log('Zámek: ' + (e.locked ? 'zamčeno' : 'odemčeno'));
      if (!e.locked) appLock.configure({ ...lockTexts, enabled: false });
    });
    const lockMenu = view('MenuView', {
      title: 'Zámek',
      actions: [{ id: 'lock', title: 'Zamknout' }],
      style: { alignSelf: 'flex-start', marginTop: 8 },
    });
    // Refused when this account cannot be checked by password: the answer says why.
    const lockAnswer = text('', { height: 20, marginTop: 4 });
    lockMenu.addListener('onPressAction', () => {
      lockAnswer.setProps({ text: '' });
      appLock.configure({ ...lockTexts, enabled: true }).then(() => appLock.lock())
        .catch((e) => lockAnswer.setProps({ text: e.message }));
    });
    content.appendChild(lockMenu);
    content.appendChild(lockAnswer);
    Tarn.log('Zámek: ' + (appLock.isLocked() ? 'zamčeno' : 'odemčeno'));
  }
})();
