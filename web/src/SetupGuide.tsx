// The setup guide over the current view after sign-in: language, display
// mode, and a look at the coach card. Finishing it is stored; "Later" only
// closes it for this page life.
import './panels.css';
import { useEffect, useRef } from 'react';
import { useDialogFocus } from './dialog-focus';
import { LangChoice } from './LangChoice';
import type { Lang, LangOrigin } from './lang';
import { GUIDE_STEPS } from './setup-guide';
import type { GuideStep } from './setup-guide';
import { uiText } from './ui-texts';

export const SETUP_GUIDE_TEXTS = {
  progress: ['Kurulum', 'Setup'],
  langTitle: ['Dilini seç', 'Pick your language'],
  langBody: [
    "Uygulama dili ve koçluk metinlerinin dili ayrı ayarlanabilir. Sonradan Ayarlar'dan değiştirebilirsin.",
    'App language and coaching-text language are separate settings. You can change both later in Settings.',
  ],
  displayTitle: ['Görüntü modunu kontrol et', 'Check your display mode'],
  displayBody: [
    "Koç kartını oyunun üstünde görmenin en kolay yolu Valorant'ı Pencereli Tam Ekran'da oynamak. Gerçek Tam Ekran'da Windows hiçbir uygulamanın oyunun üstüne çizmesine izin vermez (Discord/Blitz dâhil); orada kart yalnız Game Bar widget'ıyla görünür.",
    'The easiest way to see the coach card over the game is to play Valorant in Windowed Fullscreen. In true Fullscreen, Windows lets no app draw over the game (Discord/Blitz included); there the card only shows through the Game Bar widget.',
  ],
  displayStep1: ['Ayarlar ⚙️ → VİDEO → Genel', 'Settings ⚙️ → VIDEO → General'],
  displayStep2: ['Görüntü Modu → "Pencereli Tam Ekran"', 'Display Mode → "Windowed Fullscreen"'],
  exclusive: ["Valorant şu an 'exclusive' Tam Ekran'da görünüyor.", 'Valorant currently looks like exclusive Fullscreen.'],
  fix: ['Tek tıkla ayarla (Valorant kapalıyken)', 'Set it in one click (with Valorant closed)'],
  fixNote: [
    'ORVEK analiz için yalnızca ekran görüntüsü okur; oyunun belleğine ve kurulum dosyalarına dokunmaz. Yukarıdaki düğmeye yalnız sen basarsan, oyun kapalıyken bu bilgisayardaki Valorant hesaplarının ayar dosyalarında (GameUserSettings.ini) ekran modunu “Pencereli Tam Ekran” yapar; eski dosyalar .orvek-bak olarak yedeklenir.',
    'ORVEK only reads your screen for analysis; it never touches the game\'s memory or installation files. Only if you press the button above does it, while the game is closed, switch the display mode to “Windowed Fullscreen” in the settings files (GameUserSettings.ini) of the Valorant accounts on this PC; the old files are backed up as .orvek-bak.',
  ],
  cardTitle: ['Koç kartını gör', 'See the coach card'],
  cardBody: [
    "Öldüğün her round'un sonunda oyunun sağ üstünde böyle bir kart çıkar. Şimdi önizleyebilirsin.",
    'After each round you die in, a card like this appears at the top-right of the game. Preview it now.',
  ],
  preview: ['Overlay Önizleme', 'Overlay Preview'],
  later: ['Daha sonra', 'Later'],
  back: ['Geri', 'Back'],
  next: ['Devam', 'Next'],
  start: ['Başla', 'Start'],
} as const satisfies Record<string, readonly [string, string]>;

export interface SetupGuideProps {
  lang: Lang;
  feedbackLang: Lang;
  step: GuideStep;
  onStep: (step: GuideStep) => void;
  onUiLang: (lang: Lang, origin: LangOrigin) => void;
  onFeedbackLang: (lang: Lang, origin: LangOrigin) => void;
  /** The game looks like it runs in exclusive full screen. */
  displayExclusive: boolean;
  onReadDisplayMode: () => void;
  onFixDisplayMode: () => void;
  onPreviewOverlay: () => void;
  onLater: () => void;
  onStart: () => void;
}

function Choice({ label, value, names, onChoose }: { label: string; value: Lang; names: readonly [string, string]; onChoose: (lang: Lang) => void }) {
  return (
    <div className="guide-choice">
      <span>{label}</span>
      <LangChoice label={label} value={value} names={names} onChoose={onChoose} />
    </div>
  );
}

export function SetupGuide(props: SetupGuideProps) {
  const { lang, step, onReadDisplayMode } = props;
  const t = (key: keyof typeof SETUP_GUIDE_TEXTS) => SETUP_GUIDE_TEXTS[key][lang === 'en' ? 1 : 0];
  useEffect(() => {
    if (step === 1) onReadDisplayMode();
  }, [step, onReadDisplayMode]);
  const last = step === GUIDE_STEPS - 1;
  const dialog = useRef<HTMLDivElement>(null);
  // Escape is "Later": the guide closes for this page life, nothing is stored.
  useDialogFocus(dialog, props.onLater, () => dialog.current);

  let body;
  if (step === 0) {
    body = (
      <>
        <h2>{t('langTitle')}</h2>
        <p>{t('langBody')}</p>
        <Choice label={uiText(lang, 'language')} value={lang} names={['TR', 'EN']} onChoose={(l) => props.onUiLang(l, 'onboarding')} />
        <Choice label={uiText(lang, 'feedbackLanguage')} value={props.feedbackLang} names={['Türkçe', 'English']} onChoose={(l) => props.onFeedbackLang(l, 'onboarding')} />
      </>
    );
  } else if (step === 1) {
    body = (
      <>
        <h2>{t('displayTitle')}</h2>
        <p>{t('displayBody')}</p>
        <ol className="guide-steps">
          <li>{t('displayStep1')}</li>
          <li>{t('displayStep2')}</li>
        </ol>
        {props.displayExclusive && <p className="guide-exclusive">{t('exclusive')}</p>}
        <button type="button" className="btn" onClick={props.onFixDisplayMode}>
          🖥️ {t('fix')}
        </button>
        <p className="settings-note">{t('fixNote')}</p>
      </>
    );
  } else {
    body = (
      <>
        <h2>{t('cardTitle')}</h2>
        <p>{t('cardBody')}</p>
        <button type="button" className="btn" onClick={props.onPreviewOverlay}>
          ▶ {t('preview')}
        </button>
      </>
    );
  }

  return (
    <div className="guide-backdrop">
      <div className="guide-card" role="dialog" aria-modal="true" aria-label={`${t('progress')} · ${step + 1}/${GUIDE_STEPS}`} ref={dialog} tabIndex={-1}>
        <div className="guide-progress" aria-hidden="true">
          {Array.from({ length: GUIDE_STEPS }, (_, i) => (
            <span key={i} className={i <= step ? 'guide-bar done' : 'guide-bar'} />
          ))}
        </div>
        <p className="guide-label">
          {t('progress')} · {step + 1}/{GUIDE_STEPS}
        </p>
        {body}
        <div className="guide-footer">
          <button type="button" className="guide-later" onClick={props.onLater}>
            {t('later')}
          </button>
          <span className="nav-gap" />
          {step > 0 && (
            <button type="button" onClick={() => props.onStep((step - 1) as GuideStep)}>
              {t('back')}
            </button>
          )}
          <button type="button" className="btn" onClick={last ? props.onStart : () => props.onStep((step + 1) as GuideStep)}>
            {last ? t('start') : t('next')}
          </button>
        </div>
      </div>
    </div>
  );
}
