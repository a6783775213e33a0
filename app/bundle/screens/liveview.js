// Live view: run a hub, send the test pattern or a camera into it or to a
// hub found on the network, and watch the first camera as a tile with the roster.
// Sony cameras on the local network are found, added to the hub and removed.
(function liveViewScreen() {
  'use strict';
  const { view, text, button, field, addTab } = TarnSample;
  if (!Tarn.modules.TarnLiveView) return;
  const lv = Tarn.modules.TarnLiveView;

  const keys = field('Veřejné klíče průkazů (JSON: {"kid": {"x": "…", "y": "…"}})');
  const documentId = field('ID dokumentu (UUID)');
  const projectId = field('ID projektu (UUID)');
  const hubName = field('Název hubu', 'Video assist');
  const hubPass = field('Průkaz hubu', '', true);
  const myPass = field('Můj průkaz', '', true);
  const hubId = field('ID hubu (16 hex znaků) nebo self', 'self');
  const sourceId = field('Zdroj obrazu', 'builtin:pattern');
  const account = field('ID uživatele (UUID) pro kamery Sony');
  const camHost = field('IP adresa kamery Sony');
  const camUser = field('Uživatel kamery');
  const camPassword = field('Heslo kamery', '', true);
  const camFingerprint = field('Otisk klíče kamery (SHA256:…)');
  const camLabel = field('Název kamery');
  const camKey = field('Klíč kamery k odebrání (sony:…)');
  const cameras = text('', { height: 56 });
  const status = text('Live View: nečinné', { height: 28 });
  const roster = text('', { height: 56 });
  const hubs = text('', { height: 28 });
  const tile = view('LiveViewTile', { cameraId: '', layer: 'preview', style: { flexGrow: 1, height: 180 } });
  const preview = view('LiveViewLocalPreview', { sourceId: '', style: { width: 240, height: 135 } });
  const say = (what) => (e) => status.setProps({ text: what + ': ' + (e && e.message ? e.message : 'hotovo') });

  const showSession = (s) => {
    const hub = s.hub ? ' hub ' + s.hub.name + ' (' + s.hub.hubId + ')' : '';
    const error = s.error ? ' · ' + s.error.message : '';
    status.setProps({ text: 'Role ' + s.role + hub + (s.isSending ? ' · vysílá ' + s.sendingSourceId : '')
      + (s.reconnecting ? ' · znovu se připojuje' : '') + error });
    roster.setProps({ text: 'Kamery: ' + (s.cameras.map((c) => c.cameraId + ' ' + c.name + ' – ' + c.label + ' ['
      + c.state + ', ' + c.width + '×' + c.height + ', diváků ' + c.viewers + ']').join('; ') || 'žádné')
      + '\nLidé: ' + (s.peers.map((p) => p.name + ' (' + p.kind + ')').join(', ') || 'nikdo') });
    tile.setProps({ cameraId: s.cameras.length ? s.cameras[0].cameraId : '' });
    const sony = Object.keys(s.sonyStates).map((k) => k + ' ' + s.sonyStates[k]).join(', ');
    if (sony) hubs.setProps({ text: 'Kamery Sony: ' + sony });
  };
  const listCameras = () => {
    try {
      const saved = lv.sonyList(account.value);
      cameras.setProps({ text: 'Uložené kamery: ' + (saved.map((c) => c.cameraKey + ' ' + c.label + ' (' + c.model
        + ')').join('; ') || 'žádné') });
    } catch (e) {
      say('Kamery')(e);
    }
  };
  lv.addListener('onSessionChanged', showSession);
  lv.addListener('onHubsChanged', (e) => hubs.setProps({
    text: 'Huby: ' + (e.hubs.map((h) => h.hubId + ' (' + h.transport + ')').join(', ') || 'žádné'),
  }));
  lv.addListener('onError', (e) => status.setProps({ text: 'Chyba: ' + e.message }));
  lv.listSources().then((list) => {
    sourceId.setProps({ placeholder: 'Zdroj: ' + list.map((s) => s.id).join(', ') });
  });

  const configure = () => {
    try {
      lv.configure(JSON.parse(keys.value || '{}'), null);
      status.setProps({ text: 'Klíče nastaveny' });
    } catch (e) {
      status.setProps({ text: 'Klíče: ' + e.message });
    }
  };
  const row = (items) => view('View', { style: { flexDirection: 'row' } }, items);
  const controls = view('View', {}, [row([
    button('Nastavit klíče', configure),
    button('Spustit hub', () => lv.startHub(documentId.value, projectId.value, hubName.value, hubPass.value,
      myPass.value).then(say('Hub běží'), say('Hub'))),
    button('Zastavit hub', () => lv.stopHub().then(say('Hub zastaven'))),
  ]), row([
    button('Hledat huby', () => {
      try { lv.startDiscovery(documentId.value); } catch (e) { say('Hledání')(e); }
    }),
    button('Připojit jako divák', () => lv.connect(hubId.value, projectId.value, myPass.value)
      .then(say('Připojeno'), say('Připojení'))),
    button('Vysílat', () => lv.startSending(hubId.value, projectId.value, myPass.value, sourceId.value,
      'Kamera ' + sourceId.value).then(say('Vysílá se'), say('Vysílání'))),
    button('Přepnout zdroj', () => lv.switchSource(sourceId.value).then(say('Zdroj přepnut'), say('Zdroj'))),
  ]), row([
    button('Zastavit vysílání', () => lv.stopSending().then(say('Vysílání zastaveno'))),
    button('Odpojit', () => lv.disconnect().then(say('Odpojeno'))),
    button('Náhled zdroje', () => preview.setProps({ sourceId: sourceId.value })),
    button('Plná kvalita', () => tile.setProps({ layer: 'full' })),
  ]), row([
    button('Hledat kamery', () => lv.sonyScan().then((found) => cameras.setProps({
      text: 'V síti: ' + (found.map((h) => h.host + (h.name ? ' ' + h.name : '') + (h.looksLikeSony ? ' (Sony)' : '')
        + (h.sshOpen ? '' : ' bez SSH')).join(', ') || 'nic'),
    }))),
    button('Prověřit kameru', () => lv.sonyInspect(camHost.value).then((i) => {
      camFingerprint.setProps({ value: i.fingerprint });
      camFingerprint.value = i.fingerprint;
      status.setProps({ text: 'Otisk ' + i.fingerprint + ', porovnej ho s kamerou' });
    }, say('Kamera'))),
    button('Přidat kameru', () => lv.sonyAdd(camHost.value, camUser.value, camPassword.value, camFingerprint.value,
      camLabel.value, account.value).then((c) => {
      camPassword.setProps({ value: '' });
      camPassword.value = '';
      status.setProps({ text: 'Kamera ' + c.label + ' přidána' });
      listCameras();
    }, say('Přidání kamery'))),
  ]), row([
    button('Uložené kamery', listCameras),
    button('Odebrat kameru', () => lv.sonyRemove(camKey.value, account.value).then(() => {
      status.setProps({ text: 'Kamera odebrána' });
      listCameras();
    }, say('Odebrání kamery'))),
    button('Připojit uložené', () => lv.sonyConnectSaved(account.value).then(say('Kamery se připojují'),
      say('Kamery'))),
  ])]);
  showSession(lv.getSession());
  addTab('Live View', view('View', { style: { padding: 12, flexGrow: 1 } }, [
    keys, documentId, projectId, hubName, hubPass, myPass, hubId, sourceId, account, camHost, camUser, camPassword,
    camFingerprint, camLabel, camKey, controls, status, hubs, roster, cameras,
    view('View', { style: { flexDirection: 'row', flexGrow: 1 } }, [tile, preview]),
  ]));
}());
