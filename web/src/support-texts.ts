// The texts of the support view, Turkish and English.
import type { Lang } from './lang';

export const SUPPORT_TEXTS = {
  eyebrow: ['Yardım Merkezi', 'Help Center'],
  title: ['Destek & SSS', 'Support & FAQ'],
  intro: ['Sıkça sorulan sorulara hızlı cevaplar. Aradığını bulamazsan bize yaz.', "Quick answers to common questions. Can't find what you need? Write to us."],
  askUs: ['Bize Sor', 'Ask Us'],
  needHelp: ['Yardıma mı ihtiyacın var?', 'Need help?'],
  writeUs: ['Bize yaz — 24 saat içinde sana dönüş yapıyoruz.', 'Write to us — we reply within 24 hours.'],
  placeholder: ['Sorunu veya mesajını yaz...', 'Write your question or message...'],
  send: ['Gönder', 'Send'],
  sending: ['Gönderiliyor...', 'Sending...'],
  sent: ['Mesajın alındı, en kısa sürede dönüş yapacağız.', "Got your message — we'll get back to you soon."],
  failed: ['Gönderilemedi. Lütfen daha sonra tekrar dene veya e-posta gönder.', "Couldn't send. Please try again later or email us."],
  notConfigured: ['Destek servisi bu sürümde kurulu değil; mesaj buradan gönderilemez.', "The support service is not set up in this build, so messages can't be sent from here."],
  yourMessages: ['Gönderdiğin Mesajlar', 'Your Messages'],
  open: ['Beklemede', 'Pending'],
  in_progress: ['İşlemde', 'In progress'],
  resolved: ['✓ Çözüldü', '✓ Resolved'],
  rejected: ['Reddedildi', 'Rejected'],
  faq: ['Sıkça Sorulan Sorular', 'Frequently Asked Questions'],
  logFolderHelpNoEmail: [
    'Destek için bu klasördeki orvek-runtime ile başlayıp .log ile biten tüm dosyaları (orvek-runtime*.log) ve varsa orvek-panic.log dosyasını sakla; destek ekibi bunları isteyecek.',
    'For support, keep every file in this folder whose name starts with orvek-runtime and ends in .log (orvek-runtime*.log), and orvek-panic.log if present: support will ask for them.',
  ],
  notFound: ['Aradığını bulamadın mı? Genelde 24 saat içinde dönüş yapıyoruz.', "Can't find what you need? We usually reply within 24 hours."],
} as const satisfies Record<string, readonly [string, string]>;

export type SupportTextKey = keyof typeof SUPPORT_TEXTS;

export function supportText(lang: Lang, key: SupportTextKey): string {
  return SUPPORT_TEXTS[key][lang === 'en' ? 1 : 0];
}

/** The badge of a message status; unknown statuses read as "open". */
export function statusKey(status: string): SupportTextKey {
  return status === 'in_progress' || status === 'resolved' || status === 'rejected' ? status : 'open';
}
