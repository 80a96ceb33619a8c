// Texts of the frame, the notices of the updater and the error page, as
// Turkish and English pairs (the shared key table is ui-texts.ts).
import type { Lang } from './lang';

type Pair = Readonly<Record<Lang, string>>;

export const SHELL_TEXTS = {
  marquee: {
    tr: 'AI Destekli Valorant Koçu ◆ Gerçek Zamanlı Analiz ◆ Round-Sonu Koçluk ◆ Ölüm Isısı Haritası ◆ Düşman Örüntü Tespiti ◆ ',
    en: 'AI-Powered Valorant Coach ◆ Real-Time Analysis ◆ Round-End Coaching ◆ Death Heatmap ◆ Enemy Pattern Detection ◆ ',
  },
  progress: { tr: 'Gelişimim', en: 'My Progress' },
  support: { tr: 'Destek', en: 'Support' },
  valorantPlayer: { tr: 'Valorant Oyuncusu', en: 'Valorant Player' },
  defaultUserName: { tr: 'Kullanıcı', en: 'User' },
  loading: { tr: 'Yükleniyor...', en: 'Loading...' },
  tagline: { tr: 'AI Destekli Valorant Koçu', en: 'AI-Powered Valorant Coach' },
  brandLine: {
    tr: "Maçlarını izler, öldüğün her round'un sonunda neyi düzelteceğini söyler.",
    en: 'Watches your matches and tells you what to fix after every round you die in.',
  },
  dismiss: { tr: 'Kapat', en: 'Dismiss' },
  retryIn: { tr: 'Tekrar denemeye {r} sn', en: 'Retry in {r}s' },
  retryNow: { tr: 'Şimdi tekrar deneyebilirsin', en: 'You can retry now' },

  updateReadyTitle: { tr: 'Güncelleme hazır', en: 'Update ready' },
  updateReady: {
    tr: "v{version} indirilmeye hazır. Windows yönetici izni (UAC) isteyecek; ORVEK kapanır, kurulumdan sonra kendiliğinden açılır. İzin vermezsen güncelleme iptal olur, ORVEK'i yeniden açman gerekir.",
    en: "v{version} is ready to install. Windows will ask for administrator permission (UAC); ORVEK closes and reopens by itself after the install. If you decline, the update is cancelled and you'll need to reopen ORVEK.",
  },
  updateNow: { tr: 'Şimdi güncelle', en: 'Update now' },
  upToDateTitle: { tr: 'Güncel', en: 'Up to date' },
  upToDate: { tr: 'En son sürümü kullanıyorsun.', en: "You're on the latest version." },
  availableTitle: { tr: 'Güncelleme var', en: 'Update available' },
  available: { tr: 'Yeni sürüm: v{version}', en: 'New version: v{version}' },
  downloadingTitle: { tr: 'Güncelleme indiriliyor', en: 'Downloading update' },
  downloading: { tr: '{p} — bittiğinde uygulama yeniden başlayacak.', en: '{p} — the app will restart when done.' },
  installingTitle: { tr: 'Kuruluyor', en: 'Installing' },
  installing: { tr: 'Uygulama birazdan yeniden başlayacak.', en: 'The app will restart shortly.' },
  installFailedTitle: { tr: 'Güncelleme kurulamadı', en: "Update couldn't be installed" },
  installFailed: {
    tr: 'İndirme ya da doğrulama başarısız oldu. Bağlantını kontrol edip Ayarlar > Güncellemeleri Denetle ile tekrar dene.',
    en: 'The download or verification failed. Check your connection and try again from Settings > Check for Updates.',
  },
  checkFailedTitle: { tr: 'Kontrol edilemedi', en: 'Check failed' },
  checkFailed: { tr: 'Bağlantı kurulamadı, sonra tekrar dene.', en: "Couldn't reach the update server, try again later." },

  userNotFound: { tr: 'Kullanıcı bulunamadı', en: 'User not found' },
  invalidCredentials: { tr: 'Geçersiz e-posta veya şifre', en: 'Invalid email or password' },
  timedOut: { tr: 'Bağlantı zaman aşımına uğradı — tekrar dene', en: 'Connection timed out — please try again' },
  identifier: { tr: 'E-posta veya Kullanıcı Adı', en: 'Email or Username' },
  identifierPlaceholder: { tr: 'örnek@mail.com veya kullanıcı adı', en: 'name@example.com or username' },
  passwordPlaceholder: { tr: 'Şifren', en: 'Your password' },
  enterIdentifier: { tr: 'E-posta adresini ya da kullanıcı adını yaz', en: 'Enter your email or username' },
  enterPassword: { tr: 'Şifreni yaz', en: 'Enter your password' },
  signInNotSetUp: { tr: 'Bu sürümde giriş ayarlanmamış.', en: 'Sign-in is not set up in this build.' },
  noWebsite: {
    tr: 'Bu sürümde web sitesi adresi yok; kayıt ve şifre yardımı buradan açılamıyor.',
    en: "This build has no website address, so registering and password help can't be opened from here.",
  },
  verifyEmailNoWebsite: {
    tr: 'E-posta adresini doğrulaman gerekiyor. Doğrulama sayfası ORVEK web sitesinde; bu sürümde sitenin adresi yok.',
    en: "Please verify your email first. The verification page is on the ORVEK website, and this build has no address for it.",
  },
  showPassword: { tr: 'Şifreyi göster', en: 'Show password' },
  forgotPassword: { tr: 'Şifremi unuttum', en: 'Forgot password?' },
  forgotPasswordInfo: {
    tr: 'Şifre sıfırlama sayfası tarayıcıda açılıyor. İşlem bitince buraya dönüp giriş yap.',
    en: "Opening the password reset page in your browser. Come back and sign in when you're done.",
  },
  verifyLink: { tr: 'Kayıt olup kodu girmediysen: e-postanı doğrula', en: 'Signed up but never entered the code? Verify your email' },
  verifyInfo: {
    tr: 'E-posta doğrulama sayfası tarayıcıda açılıyor. Kodu girdikten sonra buraya dönüp giriş yap.',
    en: 'Opening the email verification page in your browser. Enter the code, then come back and sign in.',
  },
  registerCountdown: { tr: 'Tarayıcı {n} saniye içinde açılacak…', en: 'Browser opening in {n}s…' },
  registerDone: {
    tr: '{domain} üzerinde kaydını tamamladıktan sonra buraya dön ve aynı bilgilerle giriş yap.',
    en: 'Finish registering on {domain}, then come back here and sign in with the same credentials.',
  },
  sessionExpiredTitle: { tr: 'Oturum Sona Erdi', en: 'Session Expired' },
  sessionExpiredToast: { tr: 'Lütfen tekrar giriş yap.', en: 'Please sign in again.' },
  sessionExpiredLine: { tr: 'Oturum sona erdi — lütfen tekrar giriş yap.', en: 'Session expired — please sign in again.' },

  errorTitle: { tr: 'Bir hata oluştu', en: 'Something went wrong' },
  errorLine: {
    tr: 'Pencereyi yeniden yükle. Sorun sürerse ORVEK’i kapatıp yeniden aç, ardından {email} adresine yaz.',
    en: 'Reload the window. If it keeps happening, close ORVEK, open it again and then write to {email}.',
  },
  reload: { tr: 'Yeniden yükle', en: 'Reload' },
  openLogFolder: { tr: 'Günlük klasörünü aç', en: 'Open log folder' },
  logHint: {
    tr: 'Destek talebine bu klasördeki log dosyalarını (orvek-runtime*.log ve varsa orvek-panic.log) ekle.',
    en: 'When you write to support, attach the log files in this folder (orvek-runtime*.log and, if present, orvek-panic.log) to your support request.',
  },
  logFolderFailed: {
    tr: 'Klasör açılamadı. Elle aç: %LOCALAPPDATA%\\app.orvek.desktop',
    en: "Couldn't open the folder. Open it manually: %LOCALAPPDATA%\\app.orvek.desktop",
  },
} as const satisfies Record<string, Pair>;

export type ShellTextKey = keyof typeof SHELL_TEXTS;

export function shellText(lang: Lang, key: ShellTextKey): string {
  return SHELL_TEXTS[key][lang];
}
