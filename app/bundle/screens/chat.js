// Chats: the native chat list with filters, channels opening in place, a
// right-click menu and avatars of every kind, and the bot character in each mood.
(function chatScreen() {
  'use strict';
  const { view, text, button, addTab, addSchemeSwitch } = TarnSample;
  if (!Tarn.modules.TarnChatList) return;

  const moods = ['listening', 'thinking', 'working', 'happy', 'surprised', 'curious', 'sad', 'sleeping'];
  // What a person reads: the mood in Czech, as the bot shows it and as a noun.
  const moodTexts = {
    listening: ['poslouchá', 'poslech'], thinking: ['přemýšlí', 'přemýšlení'], working: ['pracuje', 'práce'],
    happy: ['má radost', 'radost'], surprised: ['žasne', 'údiv'], curious: ['je zvědavý', 'zvědavost'],
    sad: ['je smutný', 'smutek'], sleeping: ['spí', 'spánek'],
  };
  const shapes = ['circle', 'drop', 'cloud', 'flower', 'ghost', 'cube', 'bean', 'star', 'mochi'];
  const cover = ['#FF6B6B', '#FFD93D', '#6BCB77', '#4D96FF', '#FFFFFF', '#845EC2', '#FF9671', '#00C9A7', '#2C73D2'];
  const menu = [
    { id: 'pin', title: 'Připnout', sf: 'pin', destructive: false, group: 'a' },
    { id: 'mute', title: 'Ztlumit', sf: 'bell.slash', destructive: false, group: 'a' },
    { id: 'read', title: 'Označit jako přečtené', destructive: false, group: 'b' },
    { id: 'leave', title: 'Opustit chat', destructive: true },
  ];
  const row = (id, name, avatar, more) => Object.assign({
    id, name, when: '12:40', subtitle: 'Poslední zpráva v chatu ' + name, chip: false, unread: 0,
    pinned: false, muted: false, avatar, expandable: false, menu,
  }, more || {});

  const rows = [
    row('anna', 'Anna Nováková', { shape: 'circle', initials: 'AN', bg: '#FF9500' }, { pinned: true, unread: 3 }),
    row('petr', 'Petr Svoboda', { shape: 'circle', url: 'https://example.invalid/petr.jpg', initials: 'PS', bg: '#34C759' }),
    row('natacka', 'Natáčení Praha', { shape: 'cover', palette: cover }, { expandable: true, subtitle: '3 kanály', chip: true }),
    row('postprodukce', 'Postprodukce', { shape: 'square', initials: 'PP', bg: '#5856D6' }, { expandable: true, muted: true }),
    row('kamera', 'Kamera', { shape: 'icon', initials: '📷', bg: '#FF2D55' }, { unread: 12 }),
    row('trailer', 'Trailer', { shape: 'cover', palette: cover.slice(0, 8), bg: '#AF52DE' }, { when: 'včera' }),
    row('poznamky', 'Poznámky režie', { shape: 'none' }, { subtitle: '', when: '' }),
  ];
  moods.forEach((mood, i) => rows.push(row('bot-' + mood, 'Tarn AI · ' + moodTexts[mood][0],
    { shape: 'bot', botShape: shapes[i], botColor: ['#0A84FF', '#FF9F0A', '#30D158', '#FF375F', '#BF5AF2', '#64D2FF', '#FFD60A', '#AC8E68'][i], botMood: mood },
    { subtitle: 'Nálada: ' + moodTexts[mood][1], unread: i === 2 ? 1 : 0 })));
  for (let i = 1; i <= 300; i++) {
    rows.push(row('chat-' + i, 'Chat ' + i, { shape: 'circle', initials: 'C' + (i % 10), bg: i % 2 ? '#8E8E93' : '#0A84FF' },
      { unread: i % 7 === 0 ? i : 0, when: (8 + (i % 10)) + ':' + String(i % 60).padStart(2, '0') }));
  }
  const groups = {
    natacka: {
      header: 'Kanály natáčení', loading: false,
      rows: [row('natacka-obecne', '# obecné', { shape: 'circle', initials: '#', bg: '#636366' }, { unread: 2 }),
        row('natacka-lokace', '# lokace', { shape: 'none' }, { subtitle: '' })],
      aiRows: [row('natacka-ai', 'Asistent natáčení', { shape: 'bot', botShape: 'star', botMood: 'happy' })],
    },
    postprodukce: { header: 'Kanály postprodukce', loading: true, rows: [] },
  };
  const filters = [['all', 'Vše'], ['unread', 'Nepřečtené'], ['channels', 'Kanály'], ['bots', 'Asistenti']];
  const palette = {
    text: '', text2: '#EBEBF5CC', text3: '#EBEBF599', badge: '#0A84FF', chipBg: '#FFFFFF1A',
    chipBorder: '#FFFFFF33', groupBg: '#FFFFFF0D', groupBorder: '#FFFFFF26', rowHighlight: '',
  };
  const lightPalette = Object.assign({}, palette, { text2: '#3C3C43CC', text3: '#3C3C4399', chipBg: '#0000000D',
    chipBorder: '#0000001A', groupBg: '#0000000A', groupBorder: '#0000001A' });

  let filter = 'all';
  let dark = false; // the sample window is light
  // The native side never filters; the document holds what is shown.
  const documentText = () => JSON.stringify({
    filters: filters.map(([id, label]) => ({ id, label, active: id === filter })),
    requestsLabel: 'Žádosti', requestsCount: 0,
    rows: rows.filter((r) => filter === 'all' || (filter === 'unread' && r.unread > 0) ||
      (filter === 'channels' && r.expandable) || (filter === 'bots' && r.avatar.shape === 'bot')),
    groups, emptyText: filter === 'unread' ? 'Nepřečtené zprávy' : undefined,
    loadingText: 'Načítám…', expandLabel: 'Rozbalit', collapseLabel: 'Sbalit',
    palette: dark ? palette : lightPalette,
  });

  const status = text('Vyberte chat', { height: 28 });
  const list = view('TarnChatListView', { data: documentText(), scheme: 'light', initialExpanded: ['natacka'],
    style: { flexGrow: 1 } });
  // The list draws no background: in the dark scheme it stands on a dark one, as in a dark window.
  const backdropColors = () => (dark ? ['#1C1C1E'] : ['#FFFFFF']);
  const backdrop = view('TarnMeshGradient.TarnMeshGradientView', { colors: backdropColors(), animated: false,
    style: { flexGrow: 1 } }, [list]);
  const switchScheme = () => {
    dark = !dark;
    list.setProps({ scheme: dark ? 'dark' : 'light', data: documentText() });
    backdrop.setProps({ colors: backdropColors() });
    return dark ? 'tmavý' : 'světlý';
  };
  addSchemeSwitch('Chaty', switchScheme);
  // Rows and actions by what they show, not by their ids.
  const nameOf = (id) => {
    const inGroups = Object.keys(groups).reduce((all, k) => all.concat(groups[k].rows, groups[k].aiRows || []), []);
    const found = rows.concat(inGroups).find((r) => r.id === id);
    return found ? found.name : 'chat';
  };
  const actionOf = (id) => (menu.find((m) => m.id === id) || { title: 'Akce' }).title;
  list.addListener('onSelectRow', (e) => status.setProps({ text: 'Otevřít chat ' + nameOf(e.id) }));
  list.addListener('onExpandedChange', (e) => status.setProps({ text: e.ids.length
    ? 'Rozbalené: ' + e.ids.map(nameOf).join(', ') : 'Nic není rozbalené' }));
  list.addListener('onMenuAction', (e) => status.setProps({ text: actionOf(e.actionId) + ': ' + nameOf(e.rowId) }));
  list.addListener('onSelectFilter', (e) => {
    filter = e.key;
    list.setProps({ data: documentText() });
  });

  // The bot character in each mood; clicking one turns it into the next shape.
  const bots = moods.map((mood, i) => {
    const bot = view('TarnBotAvatarView', { shape: shapes[i], color: '#0A84FF', mood, interactive: true,
      motion: 'full', style: { width: 84, height: 84 } });
    let shape = i;
    bot.addListener('onPointerUp', () => {
      shape = (shape + 1) % shapes.length;
      bot.setProps({ shape: shapes[shape] });
    });
    return bot;
  });
  addTab('Chaty', view('View', { style: { padding: 12, flexGrow: 1 } }, [
    view('View', { style: { flexDirection: 'row' } }, [
      button('Světlé / tmavé', switchScheme),
      button('Skupina načtena', () => {
        groups.postprodukce = { header: 'Kanály postprodukce', loading: false,
          rows: [row('post-strih', '# střih', { shape: 'circle', initials: 'S', bg: '#FF9500' })] };
        list.setProps({ data: documentText() });
      }),
    ]),
    status, backdrop,
    view('View', { style: { flexDirection: 'row', height: 90 } }, bots),
  ]));
})();
