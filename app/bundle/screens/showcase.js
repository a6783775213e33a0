// Sign-in showcase: the carousel of demonstration slides as the sign-in screen shows it,
// with the demo copy and pictures it is sent; portrait or landscape, dark or light.
(function showcaseScreen() {
  'use strict';
  if (!Tarn.modules.TarnAuthShowcase) return;
  const { view, text, button, addTab, addSchemeSwitch } = TarnSample;

  // Small app tiles as inline pictures: nothing is fetched from the network.
  const tile = (top, bottom, glyph) => 'data:image/svg+xml,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">'
    + '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="' + top + '"/>'
    + '<stop offset="1" stop-color="' + bottom + '"/></linearGradient></defs>'
    + '<rect width="96" height="96" fill="url(#g)"/>' + glyph + '</svg>');
  const check = '<path d="M26 50l15 15 30-32" fill="none" stroke="#fff" stroke-width="10" stroke-linecap="round"/>';
  const clock = '<circle cx="48" cy="48" r="26" fill="none" stroke="#fff" stroke-width="8"/>'
    + '<path d="M48 34v15l10 7" fill="none" stroke="#fff" stroke-width="8" stroke-linecap="round"/>';
  const light = '<circle cx="48" cy="42" r="18" fill="#fff"/><rect x="38" y="62" width="20" height="12" rx="3" fill="#fff"/>';
  const images = {
    ukoly: tile('#0A84FF', '#0057B8', check),
    smeny: tile('#FF375F', '#B0203F', clock),
    technika: tile('#FF9F0A', '#C56A00', light),
  };

  const slides = [
    { id: 'smeny', title: 'Směny', symbol: 'clock', iconUri: images.smeny },
    { id: 'ukoly', title: 'Úkoly', symbol: 'checkmark', iconUri: images.ukoly },
    { id: 'kalendar', title: 'Kalendář', symbol: 'calendar' },
    { id: 'meetingy', title: 'Schůzky', symbol: 'person.2.fill' },
    { id: 'chaty', title: 'Chaty', symbol: 'bubble.left.fill' },
    { id: 'ai', title: 'Asistent', symbol: 'sparkles' },
    { id: 'organizace', title: 'Organizace', symbol: 'house.fill' },
    { id: 'soubory', title: 'Soubory', symbol: 'folder.fill' },
    { id: 'lokace', title: 'Lokace', symbol: 'mappin' },
    { id: 'schvalovani', title: 'Schvalování', symbol: 'play.fill' },
    { id: 'storyboard', title: 'Storyboard', symbol: 'film' },
  ];

  const copy = {
    'p.reklama.name': 'Reklama Lumen', 'p.reklama.type': 'Reklama', 'p.reklama.cover': '#FF6B3D,#FFB347,#7A2E8E,#FF2D55',
    'p.klip.name': 'Klip Noční jízda', 'p.klip.type': 'Videoklip', 'p.klip.cover': '#2E6BFF,#6FE3FF,#1B1F5E',
    'p.reels.name': 'Reels pro Korvane', 'p.reels.type': 'Sociální sítě', 'p.reels.cover': '#30D158,#0A84FF,#FFD60A',
    'p.dokument.name': 'Dokument Řeka', 'p.dokument.type': 'Dokument', 'p.dokument.cover': '#1F8A70,#BEDB39,#004358',
    'smeny.day1': 'Zítra', 'smeny.in1': 'za 14 h', 'smeny.day2': 'Pátek', 'smeny.in2': 'za 3 dny',
    'ukoly.r1': 'Schválit hrubý střih', 'ukoly.r1due': 'Dnes 18:00', 'ukoly.r1left': '3 h',
    'ukoly.r2': 'Objednat světla', 'ukoly.r2due': 'Zítra 10:00', 'ukoly.r2left': '1 d',
    'ukoly.r3': 'Casting komparzu', 'ukoly.r3due': 'Hotovo v pondělí',
    'kal.days': 'Po, Út, St, Čt, Pá', 'kal.month': 'Květen', 'kal.week': 'Týden 22',
    'kal.e1': 'Obhlídka', 'kal.e2': 'Natáčení exteriéru', 'kal.e3': 'Oběd', 'kal.e4': 'Střih', 'kal.e5': 'Zvuková postprodukce',
    'meet.day': 'Dnes', 'meet.live': 'Právě probíhá', 'meet.t1': 'Produkční porada', 'meet.join': 'Připojit',
    'meet.t2': 'Obhlídka lokací', 'meet.accept': 'Přijmout', 'meet.decline': 'Odmítnout',
    'chat.channel': '#produkce', 'chat.m1': 'Světla jsou na place, můžeme svítit.', 'chat.m2': 'Super, jdeme na to!',
    'chat.m3': 'Kamera je připravená.', 'chat.input': 'Napište zprávu',
    'ai.q': 'Co mě zítra čeká?', 'ai.a1': 'Natáčení klipu od 7:00 na Holešovicích.', 'ai.a2': 'Výzva na place v 6:30.',
    'ai.a3': 'Slunečno, 24 °C, západ slunce ve 20:51.', 'ai.prompt': 'Zeptejte se asistenta',
    'org.kind': 'Produkční společnost', 'org.plan': 'Tarn Pro · 24 členů', 'org.apps': 'Aplikace',
    'org.a.ukoly': 'Úkoly', 'org.a.smeny': 'Směny', 'org.a.technika': 'Technika', 'org.projects': 'Projekty',
    'files.up.name': 'Klip_final_v3.mov', 'files.up.meta': '1,2 GB z 2,9 GB · zbývá 2 min',
    'files.d1': 'Scénáře', 'files.d1s': '12 položek', 'files.d2': 'Storyboardy', 'files.d2s': '8 položek',
    'files.d3': 'Smlouvy', 'files.d3s': '5 položek', 'files.f1': 'Harmonogram.pdf', 'files.f1s': '2,4 MB',
    'files.f2': 'Teaser.mov', 'files.f2s': '0:45', 'files.f3': 'Hudba.m4a', 'files.f3s': '3:12',
    'files.count': '128 souborů · 14,2 GB',
    'loc.l1': 'Holešovická tržnice', 'loc.l2': 'Strahovský stadion', 'loc.l3': 'Vila Tugendhat', 'loc.l4': 'Pivovar Plzeň',
    'loc.city': 'Praha', 'loc.city2': 'Brno', 'loc.city3': 'Plzeň',
    'rev.status': 'Ke schválení', 'rev.open': '2 otevřené', 'rev.meta1': 'před 5 min', 'rev.meta2': 'včera',
    'rev.c1': 'Tady prosím zkrátit o dvě vteřiny.', 'rev.c2': 'Barvy sedí, díky!', 'rev.reply': 'Odpovědět',
    'sb.scene': 'Scéna 1 – Trh', 'sb.count': '3 záběry · 1 min 20 s', 'sb.done': 'Natočeno', 'sb.wip': 'Rozpracováno',
    'sb.size1': 'Celek', 'sb.size2': 'Polocelek', 'sb.size3': 'Detail', 'sb.move1': 'Jízda', 'sb.move2': 'Švenk',
    'sb.d1': 'Ranní trh, kamera projíždí mezi stánky.', 'sb.d2': 'Jana hledá Petra v davu.', 'sb.d3': 'Ruce předávají dopis.',
  };

  let layout = 'portrait';
  let scheme = 'light';
  const showcase = view('TarnAuthShowcaseView', { layout, scheme, slides, copy, images, style: { flexGrow: 1 } });
  // The view draws no background of its own: the sign-in screen's, dark or light, stands behind it.
  const backdropColors = () => (scheme === 'dark' ? ['#1C1C1E', '#2C2C34', '#141418', '#24242A']
    : ['#F2F2F7', '#FFFFFF', '#E8E8F0', '#F7F7FA']);
  const backdrop = view('TarnMeshGradient.TarnMeshGradientView', { colors: backdropColors(), animated: false,
    style: { flexGrow: 1, padding: 12 } }, [showcase]);
  const switchScheme = () => {
    scheme = scheme === 'dark' ? 'light' : 'dark';
    showcase.setProps({ scheme });
    backdrop.setProps({ colors: backdropColors() });
    return scheme === 'dark' ? 'tmavý' : 'světlý';
  };
  addSchemeSwitch('Úvod přihlášení', switchScheme);
  addTab('Úvod přihlášení', view('View', { style: { padding: 12, flexGrow: 1 } }, [
    view('View', { style: { flexDirection: 'row' } }, [
      button('Na šířku / na výšku', () => {
        layout = layout === 'portrait' ? 'landscape' : 'portrait';
        showcase.setProps({ layout });
      }),
      button('Světlý / tmavý', switchScheme),
    ]),
    text('Klepnutím vlevo zpět, jinde dál', { height: 24 }),
    backdrop,
  ]));
})();
