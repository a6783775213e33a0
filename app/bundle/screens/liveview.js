// Live view: run a hub, send the test pattern or a camera into it or to a
// hub found on the network, and watch the first camera as a tile with the roster.
// Sony cameras on the local network are found, added to the hub and removed.
// The form scrolls on the left; what the session shows stays in view on the right.
(function liveViewScreen() {
  'use strict';
  const { view, text, button, field, addTab } = TarnSample;
  if (!Tarn.modules.TarnLiveView) return;
  const lv = Tarn.modules.TarnLiveView;
  const isUuid = (s) => /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(s || '');
  const setField = (f, value) => {
    f.setProps({ value: value });
    f.value = value;
  };

  // Passes and keys come from the organisation's pass server; for trying it
  // on one machine, paste what `tarn-lv pass` printed (README, Live View).
  const devSetup = field('Vložit výstup tarn-lv pass (JSON)');
  const keys = field('Veřejné klíče průkazů (JSON: {"kid": {"x": "…", "y": "…"}})');
  const account = field('ID uživatele (UUID): průkazy i kamery Sony');
  const documentId = field('ID dokumentu (UUID)', '7d3e9a52-1c4b-4f6a-9e2d-5b8c0a1f3e77');
  const projectId = field('ID projektu (UUID)');
  const hubName = field('Název hubu', 'Video assist');
  const hubPass = field('Průkaz hubu', '', true);
  const myPass = field('Můj průkaz', '', true);
  // Left empty, the hub is this computer's and the source the test pattern: the engine's
  // own words for them ("self", "builtin:pattern") never show.
  const hubId = field('ID hubu (16 hex znaků); prázdné: hub na tomto počítači');
  const sourceId = field('Zdroj obrazu; prázdné: testovací obrazec');
  const hubOf = () => (hubId.value || '').trim() || 'self';
  const sourceOf = () => (sourceId.value || '').trim() || 'builtin:pattern';
  const camHost = field('IP adresa kamery Sony');
  const camUser = field('Uživatel kamery');
  const camPassword = field('Heslo kamery', '', true);
  const camFingerprint = field('Otisk klíče kamery (SHA256:…)');
  const camLabel = field('Název kamery');
  const camKey = field('Klíč kamery k odebrání (sony:…)');

  // The session's lines are as tall as their text: in the smallest window a long one takes two.
  const line = (t) => text(t || '', { marginBottom: 8 });
  const fingerprint = line('Otisk zařízení: zadejte ID uživatele');
  const status = line();
  const result = line(); // the last action's outcome; session updates leave it
  const hubs = line();
  const sony = line();
  // Beside the preview, in a column that scrolls when the window is narrow.
  const roster = text('', {});
  const cameras = text('', { marginTop: 4 });
  const tile = view('LiveViewTile', { cameraId: '', layer: 'preview', style: { flexGrow: 1, minHeight: 200 } });
  const preview = view('LiveViewLocalPreview', { sourceId: '', style: { width: 240, height: 135, marginTop: 8 } });
  // A success says what now holds ("Hub běží"); a failure adds what went wrong.
  const say = (what) => (e) => result.setProps({ text: e && e.message ? what + ': ' + e.message : what });

  // Passes are bound to this fingerprint: the pass server (or tarn-lv pass) needs it.
  let shownFor = '';
  let expectedFingerprint = '';
  const showFingerprint = () => {
    const who = (account.value || '').trim();
    if (!isUuid(who)) {
      shownFor = '';
      fingerprint.setProps({ text: 'Otisk zařízení: zadejte ID uživatele (UUID)' });
      return;
    }
    if (who === shownFor) return;
    shownFor = who;
    lv.getDeviceCertFingerprint(who).then((fp) => {
      if (shownFor !== who) return;
      const mismatch = expectedFingerprint && expectedFingerprint !== fp ? ' · průkazy patří jinému zařízení' : '';
      fingerprint.setProps({ text: 'Otisk zařízení (průkazy se k němu váží): ' + fp + mismatch });
    }, (e) => fingerprint.setProps({ text: 'Otisk zařízení: ' + e.message }));
  };
  account.addListener('onChangeText', showFingerprint);

  // The engine's code words as a person reads them.
  const roleText = {
    idle: 'Live View: nečinné (spusťte hub nebo se připojte)',
    hub: 'Live View: tento počítač je hub',
    sender: 'Live View: vysílá do hubu',
    viewer: 'Live View: divák',
  };
  const cameraState = { connecting: 'připojuje se', live: 'živě', stalled: 'obraz stojí', unresponsive: 'neodpovídá' };
  const peerKind = { sender: 'vysílá', viewer: 'divák' };
  const sonyState = {
    connecting: 'připojuje se', live: 'živě', busy: 'kamera je zaneprázdněná',
    notFound: 'kamera se nenašla v síti', wrongPassword: 'špatné jméno nebo heslo',
    hostKeyChanged: 'kamera se prokázala jiným klíčem, prověřte ji znovu',
    otherCamera: 'na adrese je jiná kamera', failed: 'spojení selhalo',
  };
  const showSession = (s) => {
    const hub = s.hub ? ' · hub ' + s.hub.name + ' (' + s.hub.hubId + ')' : '';
    const error = s.error ? ' · ' + s.error.message : '';
    status.setProps({ text: (roleText[s.role] || 'Live View') + hub
      + (s.isSending ? ' · vysílá ' + (sourceNames[s.sendingSourceId] || s.sendingSourceId) : '')
      + (s.reconnecting ? ' · znovu se připojuje' : '') + error });
    roster.setProps({ text: 'Kamery: ' + (s.cameras.map((c) => c.name + ' – ' + c.label + ' ['
      + (cameraState[c.state] || c.state) + ', ' + c.width + '×' + c.height + ', diváků ' + c.viewers + ']').join('; ')
      || 'žádné') + '\nLidé: ' + (s.peers.map((p) => p.name + ' (' + (peerKind[p.kind] || p.kind) + ')').join(', ')
      || 'nikdo') });
    tile.setProps({ cameraId: s.cameras.length ? s.cameras[0].cameraId : '' });
    const states = Object.keys(s.sonyStates).map((k) => k + ' ' + (sonyState[s.sonyStates[k]] || s.sonyStates[k]))
      .join(', ');
    sony.setProps({ text: states ? 'Kamery Sony: ' + states : '' });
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
  lv.addListener('onHubsChanged', (e) => {
    hubs.setProps({ text: 'Huby: ' + (e.hubs.map((h) => h.hubId + ' (' + String(h.transport).toUpperCase() + ')')
      .join(', ') || 'žádné') });
    // The first hub found is the one to connect to, unless one is chosen already.
    if (e.hubs.length && !/^[0-9a-f]{16}$/.test(hubId.value || '')) setField(hubId, e.hubs[0].hubId);
  });
  lv.addListener('onError', (e) => result.setProps({ text: 'Chyba: ' + e.message }));
  // A camera sent into the hub is named by its source, as the roster shows it.
  const sourceNames = {};
  const cameraName = (id) => sourceNames[id] || 'Kamera ' + id;
  lv.listSources().then((list) => {
    list.forEach((s) => { sourceNames[s.id] = s.name; });
    const others = list.filter((s) => s.id !== 'builtin:pattern').map((s) => s.id + ' (' + s.name + ')');
    sourceId.setProps({ placeholder: 'Zdroj obrazu; prázdné: testovací obrazec'
      + (others.length ? '; další: ' + others.join(', ') : '') });
  });

  const configure = () => {
    let parsed;
    try {
      parsed = JSON.parse(keys.value || '{}');
    } catch (e) {
      // The engine's parser speaks English: the person needs to know which field to mend.
      result.setProps({ text: 'Klíče: pole veřejných klíčů neobsahuje platný JSON' });
      return false;
    }
    try {
      lv.configure(parsed, null);
      result.setProps({ text: 'Klíče nastaveny' });
      return true;
    } catch (e) {
      result.setProps({ text: 'Klíče: ' + e.message });
      return false;
    }
  };
  // One paste of `tarn-lv pass` fills the keys, the project, the account and the passes.
  const useDevSetup = () => {
    let d;
    try {
      d = JSON.parse(devSetup.value || '');
    } catch (e) {
      result.setProps({ text: 'Výstup tarn-lv pass nejde přečíst: vložte celý řádek, který příkaz vypsal' });
      return;
    }
    if (!d || typeof d !== 'object' || !d.keys || !d.pass) {
      result.setProps({ text: 'Výstup tarn-lv pass nemá klíče a průkaz' });
      return;
    }
    setField(keys, JSON.stringify(d.keys));
    if (d.project) setField(projectId, d.project);
    if (d.account) setField(account, d.account);
    setField(myPass, d.pass);
    setField(hubPass, d.hubPass || '');
    expectedFingerprint = d.fingerprint || '';
    setField(devSetup, '');
    shownFor = '';
    showFingerprint();
    if (configure()) result.setProps({ text: 'Klíče, projekt a průkazy nastaveny' + (d.hubPass ? ' (i průkaz hubu)' : '') });
  };
  const row = (items) => view('View', { style: { flexDirection: 'row' } }, items);
  const controls = view('View', {}, [row([
    button('Použít výstup tarn-lv pass', useDevSetup),
    button('Nastavit klíče', configure),
  ]), row([
    button('Spustit hub', () => lv.startHub(documentId.value, projectId.value, hubName.value, hubPass.value,
      myPass.value).then(say('Hub běží'), say('Hub'))),
    button('Zastavit hub', () => lv.stopHub().then(say('Hub zastaven'))),
    button('Vysílat', () => lv.startSending(hubOf(), projectId.value, myPass.value, sourceOf(),
      cameraName(sourceOf())).then(say('Vysílá se'), say('Vysílání'))),
  ]), row([
    button('Hledat huby', () => {
      try {
        lv.startDiscovery(documentId.value);
        result.setProps({ text: 'Hledají se huby dokumentu' });
      } catch (e) {
        say('Hledání')(e);
      }
    }),
    button('Připojit jako divák', () => lv.connect(hubOf(), projectId.value, myPass.value)
      .then(say('Připojeno'), say('Připojení'))),
    button('Odpojit', () => lv.disconnect().then(say('Odpojeno'))),
  ]), row([
    button('Přepnout zdroj', () => lv.switchSource(sourceOf()).then(say('Zdroj přepnut'), say('Zdroj'))),
    button('Zastavit vysílání', () => lv.stopSending().then(say('Vysílání zastaveno'))),
    button('Náhled zdroje', () => preview.setProps({ sourceId: sourceOf() })),
    button('Plná kvalita', () => tile.setProps({ layer: 'full' })),
  ]), row([
    button('Hledat kamery', () => lv.sonyScan().then((found) => cameras.setProps({
      text: 'V síti: ' + (found.map((h) => h.host + (h.name ? ' ' + h.name : '') + (h.looksLikeSony ? ' (Sony)' : '')
        + (h.sshOpen ? '' : ' bez SSH')).join(', ') || 'nic'),
    }))),
    button('Prověřit kameru', () => lv.sonyInspect(camHost.value).then((i) => {
      setField(camFingerprint, i.fingerprint);
      result.setProps({ text: 'Otisk ' + i.fingerprint + ', porovnejte ho s kamerou' });
    }, say('Kamera'))),
    button('Přidat kameru', () => lv.sonyAdd(camHost.value, camUser.value, camPassword.value, camFingerprint.value,
      camLabel.value, account.value).then((c) => {
      setField(camPassword, '');
      result.setProps({ text: 'Kamera ' + c.label + ' přidána' });
      listCameras();
    }, say('Přidání kamery'))),
  ]), row([
    button('Uložené kamery', listCameras),
    button('Odebrat kameru', () => lv.sonyRemove(camKey.value, account.value).then(() => {
      result.setProps({ text: 'Kamera odebrána' });
      listCameras();
    }, say('Odebrání kamery'))),
    button('Připojit uložené', () => lv.sonyConnectSaved(account.value).then(say('Kamery se připojují'),
      say('Kamery'))),
  ]), row([
    // The account's device identity and its saved cameras go together.
    button('Zapomenout účet na zařízení', () => lv.forgetAccountIdentity(account.value).then(() => {
      result.setProps({ text: 'Identita účtu a jeho kamery zapomenuty' });
      shownFor = ''; // not shown again at once: that would make a new identity
      fingerprint.setProps({ text: 'Otisk zařízení: identita účtu zapomenuta' });
      listCameras();
    }, say('Zapomenutí účtu'))),
  ])]);
  showSession(lv.getSession());
  const form = view('ScrollView', { style: { width: 560 } }, [view('View', { style: { paddingRight: 12 } }, [
    devSetup, keys, account, documentId, projectId, hubName, hubPass, myPass, hubId, sourceId, controls,
    text('Kamery Sony', { height: 28, marginTop: 12 }), camHost, camUser, camPassword, camFingerprint, camLabel,
    camKey,
  ])]);
  const session = view('View', { style: { flexGrow: 1, flexBasis: 0, marginLeft: 12 } }, [
    fingerprint, status, result, hubs, sony, tile, view('View', { style: { flexDirection: 'row' } }, [preview,
      view('ScrollView', { style: { flexGrow: 1, flexBasis: 0, marginLeft: 12, marginTop: 8 } }, [
        view('View', { style: { paddingRight: 12 } }, [roster, cameras])])]),
  ]);
  addTab('Live View', view('View', { style: { padding: 12, flexGrow: 1, flexDirection: 'row' } }, [form, session]));
}());
