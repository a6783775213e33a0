// Device services: what this desktop offers of each, and the address search as the user types.
(function servicesScreen() {
  'use strict';
  const m = Tarn.modules;
  if (!m.TarnAI || !m.TarnAddressSearch) return;
  const { view, text, button, field, addTab, announce } = TarnSample;
  const line = (t) => text(t, { height: 24 });
  const status = line('');
  // The modules answer in code words; a person reads what they mean.
  const modelState = {
    available: 'k dispozici',
    deviceNotEligible: 'tento počítač ho nepodporuje',
    appleIntelligenceNotEnabled: 'není zapnutý',
    modelNotReady: 'ještě se připravuje',
    unavailable: 'není k dispozici',
  };
  const modelFailure = {
    context: 'rozhovor je na model příliš dlouhý',
    assets: 'model na tomto počítači není',
    guardrail: 'odpověď zastavila ochrana obsahu',
    language: 'model tento jazyk neumí',
    rateLimited: 'příliš mnoho dotazů, zkuste to za chvíli',
    generation: 'model neodpověděl',
    cancelled: 'zrušeno',
    unknown: 'neznámá chyba',
  };
  const alarmState = { denied: 'na tomto počítači nejsou k dispozici', authorized: 'povoleny', notDetermined: 'zatím nepovoleny' };
  const message = (e) => (e && e.message) || 'neznámá chyba';
  // The weather module's code words (its message is one of them).
  const weatherFailure = {
    upstream: 'služba počasí neodpověděla (na tomto počítači žádná neběží); předpověď najdete v telefonu',
    'bad_request: coords': 'místo leží mimo platné souřadnice',
    'bad_request: iso': 'začátek nebo konec předpovědi nemá platné datum',
    'bad_request: window': 'předpověď jde nejvýš 72 hodin dopředu',
  };
  const weatherText = (e) => weatherFailure[e && e.message] || message(e);
  // The alarm module names the platform's framework; a person needs to know what to do instead.
  const alarmText = (e) => (e && e.code === 'ERR_UNAVAILABLE'
    ? 'tento počítač systémové budíky nemá; připomínku si nastavte v kalendáři nebo v telefonu' : message(e));
  const updater = m.TarnUpdater;
  const version = 'Tarn ' + updater.version + ' (' + updater.build + ')';
  const facts = [
    line('Jazykový model: ' + (modelState[m.TarnAI.availabilityReason()] || modelState.unavailable)),
    line('Ověření aplikace: ' + (m.TarnAppAttest.isSupported() ? 'podporováno' : 'na tomto počítači není')),
  ];
  m.TarnPhotoPicker.addListener('onPickProgress', (e) => status.setProps({
    text: 'Kopíruji fotky: ' + Math.round(e.progress * 100) + ' %' }));
  // Voice: the microphone's level while it listens.
  let voiceOn = false;
  m.TarnVoice.addListener('onInputLevel', (e) => status.setProps({ text: 'Hlas: úroveň ' + Math.round(e.level * 100) + ' %' }));
  // Tarn → Vyhledat aktualizace… comes from the menu, on whatever tab: the answer goes to the window's status.
  updater.addListener('onCheckRequested', () => announce('Vyhledat aktualizace: tato ukázka nezná žádný server '
    + 's aktualizacemi, ' + version + ' zůstává. Novější verzi nainstalujete příkazem make install.'));
  updater.addListener('onProgress', (e) => status.setProps({ text: 'Stahuji aktualizaci: ' + Math.round(e.fraction * 100) + ' %' }));
  m.TarnAlarm.requestPermission().then((p) => status.setProps({ text: 'Budíky: ' + (alarmState[p] || p) }));

  // Address search: suggestions as the user types; a tap resolves one.
  const results = view('View', { style: { marginTop: 4 } });
  const query = field('Adresa (např. Vinohradská 12, Praha)');
  query.addListener('onChangeText', (e) => m.TarnAddressSearch.setQuery(e.text));
  m.TarnAddressSearch.addListener('onResults', (e) => {
    for (const c of results.children) c.destroy();
    if (!e.results.length) results.appendChild(line(query.value ? 'Žádné návrhy (na tomto počítači není mapová služba)' : ''));
    e.results.forEach((r, i) => {
      const row = line(r.title + (r.subtitle ? ' — ' + r.subtitle : ''));
      row.addListener('onPointerUp', () => m.TarnAddressSearch.resolve(i)
        .then((place) => status.setProps({ text: place ? place.address + ' (' + place.lat + ', ' + place.lng + ')' : 'Místo nenalezeno' })));
      results.appendChild(row);
    });
  });

  const now = new Date();
  const later = new Date(now.getTime() + 6 * 3600 * 1000);
  addTab('Služby', view('View', { style: { padding: 12 } }, [
    ...facts,
    view('View', { style: { flexDirection: 'row' } }, [
      button('Počasí na 6 hodin', () => m.TarnWeather.fetchHours(50.08, 14.42, now.toISOString(), later.toISOString())
        .then((json) => status.setProps({ text: 'Počasí: ' + JSON.parse(json).length + ' hodin' }))
        .catch((e) => status.setProps({ text: 'Počasí: ' + weatherText(e) }))),
      button('Zeptat se modelu', () => m.TarnAI.chat('ukazka', 'Jaký je plán natáčení?', '', [])
        .then((t) => status.setProps({ text: t }))
        .catch((e) => status.setProps({ text: 'Model: ' + (modelFailure[e.message] || message(e)) }))),
      button('Vybrat fotky', () => m.TarnPhotoPicker.pickPhotos(0)
        .then((r) => status.setProps({ text: r.canceled ? 'Výběr zrušen'
          : 'Fotky: ' + r.assets.map((a) => (a.width ? a.width + '×' + a.height : '?') + (a.exif ? ' (GPS)' : '')).join(', ') }))
        .catch((e) => status.setProps({ text: 'Fotky: ' + message(e) }))),
      button('Hlas: zapnout / vypnout', () => {
        if (voiceOn) { m.TarnVoice.stop(); voiceOn = false; return status.setProps({ text: 'Hlas: vypnuto' }); }
        m.TarnVoice.start().then(() => { voiceOn = true; status.setProps({ text: 'Hlas: poslouchám' }); })
          .catch((e) => status.setProps({ text: 'Hlas: ' + e.message }));
      }),
      button('Text z fotky', () => m.TarnPhotoPicker.pickPhotos(1)
        .then((r) => (r.canceled || !r.assets.length ? 'Výběr zrušen'
          : m.TarnVision.recognizeText(r.assets[0].uri).then((t) => 'Text: ' + (t || '(žádný)'))))
        .then((t) => status.setProps({ text: t }))
        .catch((e) => status.setProps({ text: 'Text: ' + (e.message === 'file'
          ? 'soubor nejde přečíst; vyberte obrázek (JPEG, PNG) nebo PDF' : message(e)) }))),
      button('Aktualizace', () => {
        const u = updater;
        const last = u.lastUpdate ? (u.lastUpdate.ok ? ', poslední aktualizace proběhla' : ', poslední aktualizace selhala: ' + u.lastUpdate.message) : '';
        status.setProps({ text: version + last });
      }),
      button('Nastavit budík', () => m.TarnAlarm.schedule('budik', Date.now() / 1000 + 60, 'Klapka')
        .catch((e) => status.setProps({ text: 'Budík: ' + alarmText(e) }))),
    ]),
    query, results, status,
  ]));
})();
