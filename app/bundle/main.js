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
    ],
    menus: [
      { t: 'Kalendář', ch: [{ id: 'today', t: 'Dnes', k: 't', m: ['cmd'] }, { id: 'week', t: 'Týden' }] },
      { t: 'Scénář', ch: [{ id: 'new-scene', t: 'Nová scéna', k: 'return', m: ['cmd'] }] },
    ],
    help: [{ id: 'help', t: 'Nápověda Tarn', k: '?', m: ['cmd'] }],
  };

  const keys = Tarn.requireModule('TarnKeys');
  // The window buttons in a row, or in a column after the menu command.
  let semaforVertical = false;
  keys.addListener('onMenuAction', (e) => {
    Tarn.log('Nabídka: ' + e.id + (e.overlay ? ' (panel otevřen)' : ''));
    if (e.id === 'semafor') {
      semaforVertical = !semaforVertical;
      keys.setSemaforVertical(semaforVertical);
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
  tabs.addListener('onTabSelect', (e) => Tarn.log('Karta: ' + e.index));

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

  // Screenplay editor: a screenplay of several pages; every patch the editor sends is logged.
  if (Tarn.modules.TarnScreenplay) {
    const elements = [];
    const places = ['INT. BYT - NOC', 'EXT. ULICE - DEN', 'INT. KAVÁRNA - DEN', 'EXT. NÁDRAŽÍ - NOC'];
    for (let i = 0; i < 12; i++) {
      elements.push({ id: 's' + i, type: 'scene', text: places[i % places.length] });
      elements.push({
        id: 'a' + i, type: 'action',
        text: 'Jana projde dveřmi, rozsvítí a chvíli poslouchá. Venku prší, po ulici projede tramvaj '
          + 'a v kuchyni kape kohoutek. Na stole leží dopis, který tam ráno nebyl.',
      });
      elements.push({ id: 'c' + i, type: 'character', text: i % 2 ? 'Petr' : 'Jana' });
      if (i % 3 === 0) elements.push({ id: 'p' + i, type: 'parenthetical', text: '(potichu)' });
      elements.push({ id: 'd' + i, type: 'dialogue', text: 'Je tu někdo? Slyšela jsem kroky už na schodech.' });
    }
    const screenplay = Tarn.createView('TarnScreenplayView', {
      elementsJson: JSON.stringify(elements),
      revision: '1',
      format: 'a4',
      viewMode: 'pages',
      zoom: 1,
      colorScheme: 'light',
    });
    screenplay.addListener('onEditorPatch', (e) => Tarn.log('Scénář: změny ' + e.patch));
    screenplay.addListener('onEditorZoom', (e) => {
      Tarn.log('Scénář: lupa ' + e.zoom);
      screenplay.setProps({ zoom: e.zoom });
    });
    tabs.appendChild(screenplay);
    screenplay.call('command', JSON.stringify({
      kind: 'insertElements', afterId: 'd11',
      elements: [{ id: 't1', type: 'transition', text: 'STŘIH:' }],
    }));
  }

  // Camera, timecode, LAN transfer and audio drop: one tab each, added here on their own.
  (function mediaScreens() {
    const titles = ['Úkoly'];
    if (Tarn.modules.TarnScreenplay) titles.push('Scénář');
    const button = (label, onPress) => {
      const b = text(label, { height: 28, paddingLeft: 8, paddingRight: 8, marginTop: 4, marginRight: 8,
        alignSelf: 'flex-start' });
      b.addListener('onPointerUp', onPress);
      return b;
    };
    const field = (placeholder, initial) => {
      const f = view('TextInput', { placeholder: placeholder, value: initial || '', style: { height: 28, marginTop: 4 } });
      f.value = initial || '';
      f.addListener('onChangeText', (e) => { f.value = e.text; });
      return f;
    };
    const addTab = (title, screen) => {
      titles.push(title);
      tabs.appendChild(screen);
    };

    // Camera: the picture, the manual settings and a photo button.
    if (Tarn.modules.TarnCamera) {
      const camera = view('TarnCameraView', { facing: 'back', flash: 'off', preset: 'photo', style: { flexGrow: 1 } });
      const status = text('Kamera: čeká se na obraz', { height: 28 });
      camera.addListener('onReady', () => status.setProps({ text: 'Kamera připravena' }));
      camera.addListener('onZoomChange', (e) => status.setProps({ text: 'Zoom ' + e.zoom.toFixed(1) + '×' }));
      let manual = false;
      const settings = { enabled: false, iso: 400, shutterSeconds: 1 / 50, whiteBalanceK: 5600 };
      const controls = view('View', { style: { flexDirection: 'row' } }, [
        button('Vyfotit', () => camera.call('takePhoto')
          .then((photo) => status.setProps({ text: 'Fotka ' + photo.width + '×' + photo.height + ': ' + photo.uri }))
          .catch((e) => status.setProps({ text: 'Fotka selhala: ' + e.message }))),
        button('Ruční nastavení', () => {
          manual = !manual;
          settings.enabled = manual;
          camera.setProps({ manual: settings });
          status.setProps({ text: manual ? 'Ruční: ISO 400, 1/50 s, 5600 K' : 'Automatika' });
        }),
        button('Zoom 2×', () => camera.call('setZoom', 2, true)),
        button('Přední / zadní', () => {
          camera.facingFront = !camera.facingFront;
          camera.setProps({ facing: camera.facingFront ? 'front' : 'back' });
        }),
      ]);
      camera.addListener('onPointerUp', (e) => camera.call('focusAt', e.x, e.y));
      addTab('Kamera', view('View', { style: { padding: 12, flexGrow: 1 } }, [camera, controls, status]));
    }

    // Timecode: the running label and the scanner, which says it cannot read here.
    if (Tarn.modules.TarnTimecode) {
      const label = view('TarnTimecodeView', { fps: 25, dropFrame: false, fontSize: 64, weight: 'bold',
        colorHex: '#ffcc00', alignment: 'center', design: 'monospaced', style: { height: 100 } });
      const scanner = view('TarnTimecodeScannerView', { active: false, style: { height: 120, marginTop: 8 } });
      const said = text('', { height: 28 });
      scanner.addListener('onError', (e) => said.setProps({ text: e.message }));
      let fps = 25;
      addTab('Timecode', view('View', { style: { padding: 12 } }, [label,
        button('Snímková frekvence 25 / 29,97', () => {
          fps = fps === 25 ? 29.97 : 25;
          label.setProps({ fps: fps, dropFrame: fps !== 25 });
        }),
        button('Načíst z kamery', () => scanner.setProps({ active: true })), scanner, said]));
    }

    // LAN: probe a server by host and pin, then download a file with progress.
    if (Tarn.modules.TarnLan) {
      const lan = Tarn.modules.TarnLan;
      const host = field('Server (např. 192.168.1.20)');
      const port = field('Port', '8443');
      const pin = field('Otisk certifikátu (64 hex znaků)');
      const url = field('Adresa souboru (https://…)');
      const dest = field('Uložit do (cesta k souboru)');
      const status = text('', { height: 28 });
      const progress = text('', { height: 28 });
      lan.addListener('onProgress', (e) => progress.setProps({
        text: e.id + ': ' + Math.round(e.bytes / 1024) + ' kB' + (e.total > 0 ? ' z ' + Math.round(e.total / 1024) + ' kB' : ''),
      }));
      const probe = () => lan.probe(host.value, parseInt(port.value, 10) || 0, pin.value, 3000).then((r) =>
        status.setProps({ text: r.ok ? 'Server odpovídá (' + r.latencyMs + ' ms)' : 'Server neodpovídá: ' + r.error }));
      const download = () => lan.download('stazeni', url.value, dest.value, pin.value)
        .then((r) => status.setProps({ text: 'Staženo (' + r.status + '): ' + r.uri }))
        .catch((e) => status.setProps({ text: 'Stažení selhalo: ' + e.message }));
      addTab('Síť', view('View', { style: { padding: 12 } }, [host, port, pin, button('Ověřit server', probe),
        url, dest, view('View', { style: { flexDirection: 'row' } },
          [button('Stáhnout', download), button('Zrušit', () => lan.cancel('stazeni'))]), progress, status]));
    }

    // Audio: drop a sound file, then play what was dropped.
    if (Tarn.modules.TarnAudio) {
      const audio = Tarn.modules.TarnAudio;
      const drop = view('TarnAudioDropView', { style: { height: 160 } });
      const status = text('', { height: 28 });
      let dropped = null;
      drop.addListener('onDropHover', (e) => status.setProps({ text: e.active ? 'Pusťte soubor' : '' }));
      drop.addListener('onDropAudio', (e) => {
        if (e.error) return status.setProps({ text: 'Soubor nejde použít: ' + e.error });
        dropped = e;
        status.setProps({ text: 'Připraveno: ' + e.name });
        audio.setClips(JSON.stringify([{ id: 'dropped', kind: 'music', uri: e.uri, startSec: 0, trimInSec: 0,
          endSec: 600, points: [[0, 1]] }]));
      });
      audio.addListener('onInterrupted', () => status.setProps({ text: 'Přehrávání přerušeno' }));
      addTab('Zvuk', view('View', { style: { padding: 12 } }, [text('Sem přetáhněte zvukový soubor', { height: 28 }),
        drop, view('View', { style: { flexDirection: 'row' } }, [
        button('Přehrát', () => { if (dropped) audio.play(0); }),
        button('Zastavit', () => audio.pause()),
      ]), status]));
    }
    tabs.setProps({ tabTitles: titles });
  })();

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
    lockMenu.addListener('onPressAction', () => appLock.configure({ ...lockTexts, enabled: true }).then(() => appLock.lock()));
    content.appendChild(lockMenu);
    Tarn.log('Zámek: ' + (appLock.isLocked() ? 'zamčeno' : 'odemčeno'));
  }
})();
