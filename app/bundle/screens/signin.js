// Sign-in: the button in its three appearances (no identity provider is reachable here,
// so a press ends with "not handled") and passkeys on a FIDO2 security key.
(function signInScreen() {
  'use strict';
  if (!Tarn.modules.TarnAppleButton) return;
  const { view, text, button, addTab } = TarnSample;
  const status = text('', { height: 28, marginTop: 8 });
  const nonce = 'ukazka-' + Date.now().toString(36);
  // The modules answer in code words; a person reads what happened and what to do.
  // The button's own message is Czech; what the person can do is added to it.
  const appleAdvice = {
    ERR_CANCELED: 'Přihlášení jste zrušili.',
    ERR_NOT_HANDLED: 'Přihlaste se passkeyem z bezpečnostního klíče níže.',
  };
  const appleText = (e) => [e && e.message, appleAdvice[e && e.code] || 'Zkuste to znovu.'].filter(Boolean).join(' ');
  const passkeyFailure = {
    ERR_DEVICE_NOT_CONFIGURED: 'není připojen žádný bezpečnostní klíč FIDO2; připojte ho do USB a zkuste to znovu',
    ERR_CANCELLED: 'zrušeno nebo klíč nepotvrdil včas; zkuste to znovu a dotkněte se klíče',
    ERR_FAILED: 'klíč žádost odmítl (špatný PIN, žádný passkey pro tento účet nebo nepodporovaná volba)',
    ERR_CREDENTIAL_EXISTS: 'tento klíč už passkey pro účet má; přihlaste se jím',
    ERR_INVALID_RESPONSE: 'klíč odpověděl nečekaně; vytáhněte ho, znovu připojte a zkuste to znovu',
    ERR_BUSY: 'jiná žádost o passkey ještě běží; dokončete ji',
    ERR_NO_WINDOW: 'okno aplikace není aktivní; klepněte do něj a zkuste to znovu',
    ERR_NOT_HANDLED: 'žádost nikdo nevyřídil; zkuste to znovu',
    ERR_INVALID_ARGUMENT: 'žádost o passkey je neúplná',
  };
  const said = (table, e) => table[e && e.code] || 'nepodařilo se; zkuste to znovu';
  const buttons = ['white', 'whiteOutline', 'black'].map((appearance) => {
    const b = view('TarnAppleSignInButtonView', { nonce: nonce, appearance: appearance, cornerRadius: 12,
      labelHeight: 36, style: { width: 300, height: 48, marginTop: 12 } });
    b.addListener('onAppleSignIn', () => status.setProps({ text: 'Přihlášeno' }));
    b.addListener('onAppleSignInError', (e) => status.setProps({ text: 'Přihlášení nevyšlo. ' + appleText(e) }));
    return b;
  });
  const language = Tarn.modules.TarnAppleButton;
  const passkey = Tarn.modules.TarnPasskey;
  // A fresh challenge per request, as a server would send it.
  const challenge = () => {
    let s = '';
    for (let i = 0; i < 32; i++) s += 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'[Math.floor(Math.random() * 64)];
    return s;
  };
  const passkeyButtons = passkey ? [
    text(passkey.isSupported() ? 'Passkey (bezpečnostní klíč FIDO2)' : 'Passkey: aplikace nemá přidružené domény',
      { height: 28, marginTop: 16 }),
    view('View', { style: { flexDirection: 'row' } }, [
      button('Vytvořit passkey', () => passkey.createRegistration('tarn.cz', challenge(), 'dWtBemthLXVzZXI', 'ukazka@tarn.cz', [])
        .then((r) => status.setProps({ text: 'Passkey vytvořen: ' + r.credentialId.slice(0, 16) + '…' }))
        .catch((e) => status.setProps({ text: 'Passkey nevznikl: ' + said(passkeyFailure, e) }))),
      button('Přihlásit passkeyem', () => passkey.getAssertion('tarn.cz', challenge(), [])
        .then((r) => status.setProps({ text: 'Podepsáno klíčem ' + r.credentialId.slice(0, 16) + '…' }))
        .catch((e) => status.setProps({ text: 'Přihlášení passkeyem nevyšlo: ' + said(passkeyFailure, e) }))),
    ]),
  ] : [];
  addTab('Přihlášení', view('View', { style: { padding: 12 } }, [
    text('Přihlásit se účtem Apple', { height: 28 }),
    ...buttons,
    view('View', { style: { flexDirection: 'row', marginTop: 8 } }, [
      button('Popisek česky', () => language.setAppLanguage(null)),
      button('Popisek anglicky', () => language.setAppLanguage('en')),
    ]),
    ...passkeyButtons,
    status,
  ]));
})();
