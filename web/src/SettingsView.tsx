// The settings view: the account card (profile and password) and the general
// preferences.
import { useEffect, useRef, useState } from 'react';
import type { Profile } from './account-session';
import { filterUserName, saveProfile, sendPasswordReset } from './account-settings';
import { failureText } from './lang';
import { SettingsGeneralTab } from './SettingsGeneralTab';
import type { GeneralTabProps } from './SettingsGeneralTab';
import { settingsText } from './settings-texts';
import type { AccountUser } from './sign-in';
import { PageHeader } from './PageHeader';
import { uiText } from './ui-texts';

export type SettingsTab = 'general' | 'account';

const RESULT_SHOWN_MS = 3000;

export interface SettingsViewProps extends GeneralTabProps {
  tab: SettingsTab;
  onTab: (tab: SettingsTab) => void;
  user: AccountUser | null;
  profile: Profile | null;
  reloadProfile: () => Promise<void>;
}

function AccountCard({ lang, user, profile, reloadProfile }: Pick<SettingsViewProps, 'lang' | 'user' | 'profile' | 'reloadProfile'>) {
  const t = (key: Parameters<typeof settingsText>[1]) => settingsText(lang, key);
  const [userName, setUserName] = useState(profile?.username ?? '');
  const [firstName, setFirstName] = useState(profile?.first_name ?? '');
  const [lastName, setLastName] = useState(profile?.last_name ?? '');
  const [saving, setSaving] = useState(false);
  const [result, setResult] = useState('');
  const clearTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    setUserName(profile?.username ?? '');
    setFirstName(profile?.first_name ?? '');
    setLastName(profile?.last_name ?? '');
  }, [profile]);
  useEffect(() => () => clearTimeout(clearTimer.current), []);

  const save = async () => {
    setSaving(true);
    setResult('');
    clearTimeout(clearTimer.current);
    if (user) {
      try {
        const outcome = await saveProfile(user.id, { username: userName, first_name: firstName, last_name: lastName });
        if (outcome.ok) {
          setResult(t('saved'));
          void reloadProfile();
        } else {
          setResult(t('errorPrefix') + failureText(lang, outcome.message));
        }
      } catch (error) {
        console.log('[Orvek] profile save failed:', error);
        setResult(t('failed'));
      }
    }
    setSaving(false);
    clearTimer.current = setTimeout(() => setResult(''), RESULT_SHOWN_MS);
  };

  const resetPassword = async () => {
    const email = user?.email;
    if (email && (await sendPasswordReset(email))) setResult(t('resetSent'));
  };

  const failed = result.includes('Hata') || result.includes('Error');
  return (
    <div className="card settings-card">
      <h2>{t('account')}</h2>
      <label>
        {t('userName')}
        <input name="username" value={userName} placeholder={t('userNamePlaceholder')} onChange={(e) => setUserName(filterUserName(e.target.value))} />
      </label>
      <div className="settings-row">
        <label>
          {t('firstName')}
          <input name="first-name" value={firstName} placeholder={t('firstNamePlaceholder')} onChange={(e) => setFirstName(e.target.value)} />
        </label>
        <label>
          {t('lastName')}
          <input name="last-name" value={lastName} placeholder={t('lastNamePlaceholder')} onChange={(e) => setLastName(e.target.value)} />
        </label>
      </div>
      <label>
        {t('email')}
        <input name="email" value={user?.email || '—'} readOnly />
      </label>
      <p className="settings-note">{t('emailNote')}</p>
      <div className="settings-row">
        <button type="button" className="btn btn-primary" onClick={() => void save()} disabled={saving}>
          {saving ? t('saving') : t('save')}
        </button>
        {result && (
          <span className="settings-result" role="status" style={{ color: failed ? '#ef4444' : '#10b981' }}>
            {result}
          </span>
        )}
      </div>
      <button type="button" className="btn" onClick={() => void resetPassword()}>
        {t('changePassword')}
      </button>
    </div>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { lang, tab } = props;
  const t = (key: Parameters<typeof settingsText>[1]) => settingsText(lang, key);
  return (
    <section className="view settings-view" data-view="settings">
      <PageHeader eyebrow={t('eyebrow')} title={uiText(lang, 'settings')} line={t('intro')} />
      <div className="settings-tabs" role="tablist">
        {(['account', 'general'] as const).map((name) => (
          <button key={name} type="button" role="tab" aria-selected={tab === name} onClick={() => props.onTab(name)}>
            {t(name === 'account' ? 'tabAccount' : 'tabGeneral')}
          </button>
        ))}
      </div>
      {tab === 'account' ? (
        <AccountCard lang={lang} user={props.user} profile={props.profile} reloadProfile={props.reloadProfile} />
      ) : (
        <SettingsGeneralTab {...props} />
      )}
    </section>
  );
}
