// Components: the settings list with search and menus, and the other native
// building blocks the screens use, side by side on one tab; in a window too
// small for them all the two columns scroll while the status line stays in
// view. The tab sits under a navigation controller (a split view of one
// column), so its title menu shows in the window's title bar.
(function componentsScreen() {
  'use strict';
  const { view, text, addTab, addSchemeSwitch } = TarnSample;
  // The settings list and the calendar in the light or the dark look (the menu's "Ukázky tmavě / světle").
  let scheme = 'light';
  const schemed = [];
  const status = text('Komponenty', { height: 28 });
  const parts = []; // left column: lists and calendar
  const visuals = []; // right column: gradient, blur and the context menu
  // A menu's choice as its title, a submenu's with its parent's ("Přesunout do: Den 1").
  const titleOf = (items, id) => {
    for (const item of items) {
      if (item.id === id) return item.title;
      const inner = item.children ? titleOf(item.children, id) : '';
      if (inner) return item.title + ': ' + inner;
    }
    return '';
  };

  if (Tarn.modules.TarnSettingsList) {
    let language = 'cs';
    const row = (id, title, more) => Object.assign({ id, title, accessory: 'chevron', destructive: false }, more || {});
    const documentText = () => JSON.stringify({
      sections: [
        { id: 'account', header: 'Účet', footer: 'Údaje účtu se synchronizují se všemi zařízeními.',
          rows: [
            row('profile', 'Profil', { subtitle: 'Jana Nováková', sfSymbol: 'person.fill', iconBg: '#0A84FF', iconTint: '#FFFFFF' }),
            row('language', 'Jazyk', { accessory: 'menu', sfSymbol: 'globe', iconBg: '#34C759', iconTint: '#FFFFFF',
              menu: { options: [
                { id: 'cs', title: 'Čeština', selected: language === 'cs' },
                { id: 'en', title: 'English', selected: language === 'en', sfSymbol: 'flag' },
              ] } }),
          ] },
        { id: 'app', header: 'Aplikace',
          rows: [
            row('theme', 'Vzhled', { accessory: 'value', value: 'Podle systému', sfSymbol: 'paintbrush', iconBg: '#AF52DE' }),
            row('storage', 'Úložiště', { subtitle: 'Zbývá 12,4 GB', sfSymbol: 'internaldrive', iconBg: '#8E8E93' }),
            row('logout', 'Odhlásit se', { accessory: 'none', destructive: true }),
          ] },
      ],
    });
    const settings = view('TarnSettingsList.TarnSettingsListView', { data: documentText(), accent: '#0A84FF',
      scheme: 'light', searchPlaceholder: 'Hledat v nastavení', style: { height: 290 } });
    // Rows and options by their titles, not by their ids.
    const rowTitle = (id) => {
      const rows = JSON.parse(documentText()).sections.reduce((all, sec) => all.concat(sec.rows), []);
      return (rows.find((r) => r.id === id) || { title: 'řádek' }).title;
    };
    const languages = { cs: 'Čeština', en: 'English' };
    settings.addListener('onPressRow', (e) => status.setProps({ text: 'Stisknuto: ' + rowTitle(e.id) }));
    settings.addListener('onSelectMenuOption', (e) => {
      language = e.optionId;
      settings.setProps({ data: documentText() });
      status.setProps({ text: rowTitle(e.rowId) + ': ' + (languages[e.optionId] || e.optionId) });
    });
    schemed.push(settings);
    parts.push(settings);
  }

  if (Tarn.modules.TarnMultiDatePicker) {
    const today = new Date();
    const day = (d) => today.getFullYear() + '-' + (today.getMonth() + 1) + '-' + d;
    const picker = view('TarnMultiDatePicker.TarnMultiDatePickerView', { selected: [day(3), day(10), day(17)],
      scheme: 'light', tint: '#FF9500', style: { height: 250, marginTop: 12 } });
    // "2026-12-3" as a Czech reader writes it: "3. 12.".
    const czechDay = (d) => { const [, m, dd] = d.split('-'); return Number(dd) + '. ' + Number(m) + '.'; };
    picker.addListener('onDatesChange', (e) => status.setProps({ text: e.dates.length
      ? 'Dny natáčení: ' + e.dates.map(czechDay).join(', ') : 'Žádné dny natáčení' }));
    schemed.push(picker);
    parts.push(picker);
  }

  // Soft edges on the scroll views; this one keeps its top clear while it rests at the top.
  if (Tarn.modules.TarnScrollEdge) {
    const notes = [];
    for (let i = 0; i < 12; i++) notes.push(text('Klapka ' + (i + 1) + ': záběr ' + (12 + i) + 'A', { height: 20 }));
    parts.push(view('ScrollView', { accessibilityIdentifier: 'tarn.noTopEdge', style: { height: 84, marginTop: 12 } },
      [view('View', {}, notes)]));
  }

  // Named view modifiers: rows at least 36 high with 6 above and below, and a clear bar under the list.
  if (Tarn.modules.TarnSwiftUIModifiers) {
    const rows = ['Exteriér, dvůr', 'Interiér, kuchyně', 'Exteriér, most', 'Interiér, sklep', 'Exteriér, nádraží']
      .map((place, i) => view('View', { style: { paddingLeft: 8 } }, [text((i + 1) + '. ' + place)]));
    visuals.push(view('View', { style: { marginTop: 12 },
      modifiers: [{ name: 'tarnMinRowHeight', params: { height: 36 } }] }, [
      view('ScrollView', { style: { height: 120 }, modifiers: [
        { name: 'tarnEdgeBar', params: { edge: 'bottom', height: 24 } },
        { name: 'tarnRowVerticalInsets', params: { value: 6 } },
      ] }, rows),
    ]));
  }

  if (Tarn.modules.TarnMeshGradient) {
    let ambient = false;
    const mesh = view('TarnMeshGradient.TarnMeshGradientView', { colors: ['#0A84FF', '#5E5CE6', '#64D2FF', '#BF5AF2'],
      variant: 'waves', speed: 1, style: { height: 110 } });
    mesh.addListener('onPointerUp', () => {
      ambient = !ambient;
      mesh.setProps({ variant: ambient ? 'ambient' : 'waves' });
      status.setProps({ text: ambient ? 'Přechod: klidný' : 'Přechod: vlny' });
    });
    visuals.unshift(mesh);
  }

  if (Tarn.modules.TarnVariableBlur) {
    const lines = [];
    for (let i = 0; i < 6; i++) lines.push(text('Poznámka ' + (i + 1) + ': světlo zleva, kamera na jeřábu, hudba až od střihu.',
      { height: 20 }));
    const blur = view('TarnVariableBlur.TarnVariableBlurView', { maxBlurRadius: 20, fadeStart: 0.3, fadeEnd: 0.9,
      style: { position: 'absolute', left: 0, right: 0, top: 0, bottom: 0 } });
    visuals.push(view('View', { style: { height: 120, marginTop: 12 } }, lines.concat([blur])));
  }

  if (Tarn.modules.TarnContextMenu) {
    const items = [
      { id: 'open', title: 'Otevřít', keyInput: 'o', keyModifiers: ['cmd'] },
      { id: 'duplicate', title: 'Duplikovat', keyInput: 'd', keyModifiers: ['cmd', 'shift'] },
      { title: 'Přesunout do', children: [{ id: 'move-day1', title: 'Den 1' }, { id: 'move-day2', title: 'Den 2' }] },
      { id: 'delete', title: 'Smazat', destructive: true, keyInput: 'Backspace', keyModifiers: ['cmd'] },
    ];
    const card = view('TarnContextMenu.TarnContextMenuView', { menuTitle: 'Záběr 12A', clickEvents: true, items,
      style: { height: 60, marginTop: 12, padding: 8 } },
    [text('Záběr 12A: pravým tlačítkem menu, kliknutím výběr', { height: 24 })]);
    card.addListener('onMenuSelect', (e) => status.setProps({ text: 'Záběr 12A: ' + (titleOf(items, e.id) || 'volba z menu') }));
    card.addListener('onItemClick', (e) => status.setProps({ text: (e.count === 2 ? 'Dvojklik' : 'Klik') +
      (e.shift ? ' se Shiftem' : '') + (e.command ? ' s Ctrl' : '') + ' na ' + Math.round(e.x) + ', ' + Math.round(e.y) }));
    visuals.push(card);
  }

  // Asking whether the orb has a GPU starts the GPU: asked when the tab first shows.
  let orbLabel = null;
  if (Tarn.modules.TarnOrb) {
    orbLabel = text('', { height: 24, marginLeft: 12 });
    visuals.push(view('View', { style: { flexDirection: 'row', alignItems: 'center', marginTop: 12 } }, [
      view('TarnOrb.TarnOrbView', { style: { width: 64, height: 64 } }), orbLabel]));
  }

  if (Tarn.modules.TarnDropZone) {
    const zone = view('TarnDropZone.TarnDropZoneView', { style: { height: 60, marginTop: 12, padding: 8 } }, [text('Sem přetáhněte soubory', { height: 24 })]);
    zone.addListener('onDropTarget', (e) => { if (e.active) status.setProps({ text: 'Pusťte soubory' }); });
    zone.addListener('onDropFiles', (e) => status.setProps({ text: 'Přijato: ' +
      e.files.map((f) => f.name + ' (' + f.size + ' B)').join(', ') + (e.skipped ? ', vynecháno ' + e.skipped : '') }));
    visuals.push(zone);
  }

  // The title menu and the navigation style dress the screen's navigation bar when one is above it.
  if (Tarn.modules.TarnTitleMenu) {
    const items = [{ id: 'rename', title: 'Přejmenovat' },
      { id: 'export', title: 'Exportovat', keyInput: 'e', keyModifiers: ['cmd'] }];
    const titleMenu = view('TarnTitleMenu.TarnTitleMenuView', { documentTitle: 'Komponenty', menuTitle: 'Dokument', items });
    titleMenu.addListener('onMenuSelect', (e) => status.setProps({ text: 'Dokument: ' + (titleOf(items, e.id) || 'volba z menu') }));
    visuals.push(titleMenu);
  }
  if (Tarn.modules.TarnNavStyle) visuals.push(view('TarnNavStyle.TarnNavStyleView', { navStyle: 'editor' }));

  if (Tarn.modules.TarnTabGestures) {
    Tarn.modules.TarnTabGestures.attach(['Komponenty']);
    Tarn.modules.TarnTabGestures.addListener('onTabLongPress', (e) => status.setProps({ text: 'Dlouhý stisk karty ' + e.title }));
  }

  if (parts.length + visuals.length === 0) return;
  if (schemed.length) {
    addSchemeSwitch('Komponenty', () => {
      scheme = scheme === 'light' ? 'dark' : 'light';
      schemed.forEach((v) => v.setProps({ scheme }));
      return scheme === 'dark' ? 'tmavý' : 'světlý';
    });
  }
  addTab('Komponenty', view('SplitView', {}, [view('View', { style: { padding: 12, flexGrow: 1 } }, [
    view('ScrollView', { style: { flexGrow: 1, flexShrink: 1 } }, [
      view('View', { style: { flexDirection: 'row' } }, [
        view('View', { style: { flexGrow: 1, flexBasis: 0, marginRight: 12 } }, parts),
        view('View', { style: { flexGrow: 1, flexBasis: 0 } }, visuals),
      ]),
    ]),
    status,
  ])]), () => {
    if (orbLabel) orbLabel.setProps({ text: Tarn.modules.TarnOrb.available ? 'Orb na GPU' : 'Orb bez GPU' });
  });
})();
