// The general tab of the settings view: languages, the overlay settings that
// are fixed for now, the app version and updates, the setup guide, the
// website and the about card.
import './panels.css';
import { BrandLogo } from './brand';
import { LangChoice } from './LangChoice';
import { mapSplashUrl } from './game-tables';
import { MapMark, PictureOr } from './match-parts';
import type { Lang, LangOrigin } from './lang';
import { settingsText } from './settings-texts';
import { shellText } from './shell-texts';
import { formatText, uiText } from './ui-texts';
import type { TextKey } from './ui-texts';
import type { UpdateFlow } from './update-flow';
import { websiteDomain } from './website';

export interface GeneralTabProps {
  lang: Lang;
  feedbackLang: Lang;
  onUiLang: (lang: Lang, origin: LangOrigin) => void;
  onFeedbackLang: (lang: Lang, origin: LangOrigin) => void;
  /** The app version; null while unknown (outside the shell). */
  version: string | null;
  updates: UpdateFlow;
  onReopenGuide: () => void;
  onOpenWebsite: () => void;
}

function Soon({ lang }: { lang: Lang }) {
  return <span className="badge soon">{uiText(lang, 'comingSoon')}</span>;
}

/** Shown but not yet adjustable: the card's place, time and opacity are fixed. */
function OverlayCard({ lang }: { lang: Lang }) {
  const u = (key: TextKey) => uiText(lang, key);
  const s = (key: Parameters<typeof settingsText>[1]) => settingsText(lang, key);
  return (
    <div className="card settings-card" data-card="overlay">
      <h2>{u('overlaySettings')}</h2>
      <p className="settings-note">{u('overlaySettingsFixedNote')}</p>
      <div className="settings-fixed" aria-disabled="true">
        <label>
          <span>
            {u('overlayPosition')} <Soon lang={lang} />
          </span>
          <select disabled value="top-right">
            <option value="top-right">{u('posTopRight')}</option>
            <option value="top-left">{u('posTopLeft')}</option>
            <option value="bottom-right">{u('posBotRight')}</option>
          </select>
        </label>
        <figure className="overlay-sample">
          <div className="overlay-sample-frame">
            <PictureOr src={mapSplashUrl('Ascent')} fallback={<MapMark map="Ascent" className="overlay-sample-mark" />} />
            <div className="overlay-sample-card">
              <b>ORVEK OVERLAY</b>
              <span>{s('sampleLine')}</span>
              <span>{s('sampleDeath')}</span>
              <span>PLAN</span>
            </div>
          </div>
          <figcaption>{s('sampleCaption')}</figcaption>
        </figure>
        <label>
          <span>
            {u('overlayDuration')} <Soon lang={lang} /> <output>25s</output>
          </span>
          <input type="range" min={5} max={30} value={25} disabled readOnly />
        </label>
        <label>
          <span>
            {u('overlayOpacity')} <Soon lang={lang} /> <output>100%</output>
          </span>
          <input type="range" min={60} max={100} value={100} disabled readOnly />
        </label>
      </div>
    </div>
  );
}

function AppCard({ lang, version, updates, onReopenGuide, onOpenWebsite }: Pick<GeneralTabProps, 'lang' | 'version' | 'updates' | 'onReopenGuide' | 'onOpenWebsite'>) {
  const s = (key: Parameters<typeof settingsText>[1]) => settingsText(lang, key);
  const domain = websiteDomain();
  return (
    <div className="card settings-card" data-card="app">
      <div className="settings-line">
        <span>{uiText(lang, 'appVersion')}</span>
        <span className="mono" data-field="version">
          {version ? `v${version}` : '—'}
        </span>
      </div>
      <div className="settings-line">
        <span>
          {s('updates')}
          <small className="settings-note">{updates.percent === null ? s('updatesAuto') : formatText(s('downloading'), { p: updates.percent })}</small>
        </span>
        <button type="button" className="btn" disabled={updates.checking} onClick={updates.checkNow}>
          {updates.checking ? s('checking') : s('checkUpdates')}
        </button>
      </div>
      <div className="settings-line">
        <span>
          {uiText(lang, 'reopenSetupGuide')}
          <small className="settings-note">{uiText(lang, 'reopenSetupGuideDesc')}</small>
        </span>
        <button type="button" className="btn" onClick={onReopenGuide}>
          {uiText(lang, 'reopenSetupGuide')}
        </button>
      </div>
      {domain && (
        <div className="settings-line">
          <span>
            {uiText(lang, 'webSitesi')}
            <small className="settings-note">{domain}</small>
          </span>
          <button type="button" className="btn" onClick={onOpenWebsite}>
            {domain} ↗
          </button>
        </div>
      )}
    </div>
  );
}

export function SettingsGeneralTab(props: GeneralTabProps) {
  const { lang } = props;
  return (
    <>
      <div className="card settings-card" data-card="general">
        <h2>{settingsText(lang, 'general')}</h2>
        <p>
          {uiText(lang, 'language')} · {uiText(lang, 'languageLabel')}
        </p>
        <LangChoice label={uiText(lang, 'language')} value={lang} names={['TR', 'EN']} onChoose={(l) => props.onUiLang(l, 'settings')} />
      </div>
      <OverlayCard lang={lang} />
      <div className="card settings-card" data-card="ai">
        <h2>{uiText(lang, 'aiPreferences')}</h2>
        <LangChoice label={uiText(lang, 'feedbackLanguage')} value={props.feedbackLang} names={['Türkçe', 'English']} onChoose={(l) => props.onFeedbackLang(l, 'settings')} />
      </div>
      <AppCard lang={lang} version={props.version} updates={props.updates} onReopenGuide={props.onReopenGuide} onOpenWebsite={props.onOpenWebsite} />
      <div className="card settings-card" data-card="about">
        <h2>{uiText(lang, 'aboutOrvek')}</h2>
        <p>{uiText(lang, 'aboutDesc')}</p>
        <div className="about-mark">
          <BrandLogo size={56} />
          <span>{shellText(lang, 'tagline')}</span>
        </div>
      </div>
    </>
  );
}
