// The sample's screenplay: a script of some fifteen pages (scenes of action
// and speech, a long speech that runs over a page, a dual dialogue, a
// transition) and the cast and locations its smart typing offers.
(function (global) {
  'use strict';

  const characters = [
    { id: 'cast-jana', name: 'Jana', actor: 'Eliška Horová', role: 'Pošťačka, hlavní role', colorIndex: 0,
      description: 'Roznáší dopisy na Vinohradech a čte je dřív, než by měla.' },
    { id: 'cast-petr', name: 'Petr', actor: 'Tomáš Kadlec', role: 'Její bratr', colorIndex: 1 },
    { id: 'cast-karel', name: 'Karel Dvořák', actor: 'Jiří Beneš', role: 'Domovník', colorIndex: 2 },
    { id: 'cast-marie', name: 'Marie', actor: 'Alena Krejčí', role: 'Sousedka', colorIndex: 3 },
  ];
  const locations = [
    { id: 'loc-byt', name: 'Byt', address: 'Korunní 18, Praha 2', description: 'Janin byt ve třetím patře.' },
    { id: 'loc-ulice', name: 'Ulice', address: 'Korunní, Praha 2' },
    { id: 'loc-kavarna', name: 'Kavárna', address: 'Náměstí Míru 5, Praha 2' },
    { id: 'loc-nadrazi', name: 'Nádraží', address: 'Wilsonova 8, Praha 2' },
    { id: 'loc-posta', name: 'Pošta', address: 'Jindřišská 14, Praha 1' },
  ];
  const source = {
    characters: characters,
    locations: locations,
    extensions: ['V.O.', 'O.S.', 'POKRAČ.'],
    sceneIntros: ['INT.', 'EXT.', 'INT./EXT.'],
    times: ['DEN', 'NOC', 'RÁNO', 'VEČER', 'SOUMRAK', 'POZDĚJI'],
    transitions: ['STŘIH:', 'PROLÍNAČKA:', 'ZATMÍVAČKA.'],
    canOpenCast: true,
    canOpenLocations: true,
  };

  const places = [['INT.', 'BYT', 'NOC'], ['EXT.', 'ULICE', 'DEN'], ['INT.', 'KAVÁRNA', 'DEN'],
    ['EXT.', 'NÁDRAŽÍ', 'VEČER'], ['INT.', 'POŠTA', 'RÁNO']];
  const actions = [
    'Jana projde dveřmi, rozsvítí a chvíli poslouchá. Venku prší a po ulici projede tramvaj.',
    'V kuchyni kape kohoutek. Na stole leží dopis, který tam ráno nebyl, a vedle něj klíč od sklepa.',
    'Petr sedí u okna s hrnkem čaje, který dávno vystydl. Nedívá se na ni.',
    'Karel Dvořák zametá chodník před domem a každého kolemjdoucího si změří pohledem. Když uvidí ' +
      'Janu, opře koště o zeď a sundá si čepici, jako by se chystal k něčemu slavnostnímu.',
    'Marie vyhlíží z okna v přízemí. Záclona se pohne, pak zase znehybní.',
    'Hodiny nad pokladnou ukazují tři minuty po šesté. Lidé spěchají k vlakům, nikdo se nezastaví.',
    'Jana otevře tašku, přebere obálky a jednu z nich podrží proti světlu. Pak ji rychle zastrčí zpátky.',
  ];
  const lines = [
    'Je tu někdo? Slyšela jsem kroky už na schodech.',
    'Jen já. Nechtěl jsem tě vyděsit.',
    'Ten dopis tu ráno nebyl.',
    'Já ho sem nedal, jestli myslíš tohle.',
    'Pane Dvořák, nevíte, kdo sem dnes chodil?',
    'Chodí sem spousta lidí, slečno. Půlka z nich ani neví, kam jde.',
    'Zavřete, prosím, tu vodu. Kape to celou noc.',
    'Vlak do Brna má zpoždění. Zase.',
  ];
  const monologue = 'Poslouchej mě, Jano. Táta ty dopisy psal celé roky a nikdy žádný neodeslal. ' +
    'Schovával je ve sklepě v krabici od bot, pod starými novinami, aby je máma nenašla. ' +
    'Když umřel, chtěl jsem je spálit. ' +
    'Nedokázal jsem to. Tak jsem je začal posílat, jeden po druhém, na adresy, které v nich psal. Nevím, ' +
    'proč jsem to udělal. Možná jsem chtěl, aby je aspoň někdo přečetl. Možná jsem chtěl, aby někdo ' +
    'odpověděl místo něj. A teď jeden přišel zpátky, sem, k nám domů, s jeho rukopisem na obálce a bez ' +
    'známky. Kdo ho přinesl? Kdo ví, že tu bydlíme?';

  // A deterministic walk through the pieces, so every start shows the same script.
  function script(scenes) {
    const out = [];
    let seed = 7;
    const next = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const speakers = ['Jana', 'Petr', 'Karel Dvořák', 'Marie'];
    for (let i = 0; i < (scenes || 36); i++) {
      const [intro, place, time] = places[i % places.length];
      out.push({ id: 's' + i, type: 'scene', text: intro + ' ' + place + ' - ' + time,
        link: { kind: 'location', id: locations[i % places.length].id, name: locations[i % places.length].name } });
      const opening = actions[next(actions.length)] + ' ' + actions[next(actions.length)];
      out.push({ id: 'a' + i, type: 'action', text: opening });
      const turns = 2 + next(4);
      for (let t = 0; t < turns; t++) {
        const who = speakers[(i + t) % speakers.length];
        const c = characters.find((x) => x.name === who);
        out.push({ id: 'c' + i + '-' + t, type: 'character', text: who,
          link: { kind: 'cast', id: c.id, name: c.name } });
        if (next(4) === 0) out.push({ id: 'p' + i + '-' + t, type: 'parenthetical', text: '(potichu)' });
        // Every fifth scene a speech long enough to run over a page.
        const speech = i % 5 === 1 && t === 1 ? monologue : lines[next(lines.length)];
        out.push({ id: 'd' + i + '-' + t, type: 'dialogue', text: speech });
      }
      // Once, two speaking at the same time.
      if (i === 8) {
        out.push({ id: 'dual-a', type: 'character', text: 'Jana' });
        out.push({ id: 'dual-b', type: 'dialogue', text: 'Ty jsi ho otevřel!' });
        out.push({ id: 'dual-c', type: 'character', text: 'Petr', dual: true });
        out.push({ id: 'dual-d', type: 'dialogue', text: 'Já ho neotevřel!' });
      }
      out.push({ id: 'e' + i, type: 'action', text: actions[next(actions.length)] });
      if (i % 6 === 5) out.push({ id: 't' + i, type: 'transition', text: 'STŘIH:' });
    }
    return out;
  }

  global.TarnScreenplaySample = Object.freeze({ script: script, source: source });
})(globalThis);
