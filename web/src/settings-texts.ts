// The texts of the settings view, Turkish and English.
import type { Lang } from './lang';

export const SETTINGS_TEXTS = {
  eyebrow: ['Yapılandırma', 'Configuration'],
  intro: ['Hesabını ve uygulama tercihlerini buradan yönet.', 'Manage your account and app preferences.'],
  tabAccount: ['Hesap Ayarları', 'Account Settings'],
  tabGeneral: ['Genel Ayarlar', 'General Settings'],
  account: ['Hesap', 'Account'],
  userName: ['Kullanıcı Adı', 'Username'],
  userNamePlaceholder: ['kullaniciadi', 'kullaniciadi'],
  firstName: ['Ad', 'First Name'],
  firstNamePlaceholder: ['Adınız', 'Your name'],
  lastName: ['Soyad', 'Last Name'],
  lastNamePlaceholder: ['Soyadınız', 'Last name'],
  email: ['E-posta', 'Email'],
  emailNote: ['E-posta değiştirmek için destek ile iletişime geç', 'Contact support to change email'],
  save: ['Kaydet', 'Save'],
  saving: ['Kaydediliyor...', 'Saving...'],
  saved: ['Kaydedildi!', 'Saved!'],
  errorPrefix: ['Hata: ', 'Error: '],
  failed: ['Bir hata oluştu', 'An error occurred'],
  changePassword: ['Şifre Değiştir', 'Change Password'],
  resetSent: ['Şifre sıfırlama e-postası gönderildi', 'Password reset email sent'],
  general: ['Genel', 'General'],
  sampleLine: ['R8 · YENİLGİ · 3-5', 'R8 · LOSS · 3-5'],
  sampleDeath: ['ÖLÜM ANALİZİ', 'DEATH ANALYSIS'],
  sampleCaption: ['Overlay konumu', 'Overlay position'],
  updates: ['Güncellemeler', 'Updates'],
  updatesAuto: ['Açılışta ve 6 saatte bir otomatik denetlenir', 'Checked at launch and every 6 hours'],
  downloading: ['İndiriliyor %{p}', 'Downloading {p}%'],
  checkUpdates: ['Güncellemeleri Denetle', 'Check for Updates'],
  checking: ['Denetleniyor...', 'Checking...'],
} as const satisfies Record<string, readonly [string, string]>;

export type SettingsTextKey = keyof typeof SETTINGS_TEXTS;

export function settingsText(lang: Lang, key: SettingsTextKey): string {
  return SETTINGS_TEXTS[key][lang === 'en' ? 1 : 0];
}
