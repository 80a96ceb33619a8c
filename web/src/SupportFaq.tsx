// The questions and answers of the support view: one answer open at a time,
// each question with a small glowing emblem of its own colour.
import './panels.css';
import type { Lang } from './lang';
import { websiteDomain } from './website';

type Emblem = 'eye' | 'bars' | 'hexagon' | 'stack' | 'diamond' | 'squares';

interface Faq {
  emblem: Emblem;
  colour: string;
  glow: string;
  question: readonly [string, string];
  answer: (domain: string) => readonly [string, string];
}

const CYAN = '#22d3ee';

export const FAQS: readonly Faq[] = [
  {
    emblem: 'eye',
    colour: CYAN,
    glow: CYAN,
    question: ['ORVEK nedir?', 'What is ORVEK?'],
    answer: () => [
      "ORVEK, yapay zeka destekli bir Valorant koçluk platformudur. Öldüğün round'ların sonunda ve maç bitişinde kişiselleştirilmiş analiz ve geri bildirim alarak oyununu geliştirebilirsin.",
      'ORVEK is an AI-powered Valorant coaching platform. Get personalized analysis and feedback at the end of each round you die in and when the match ends, and improve your gameplay.',
    ],
  },
  {
    emblem: 'bars',
    colour: CYAN,
    glow: '#ef4444',
    question: ['Nasıl çalışıyor?', 'How does it work?'],
    answer: () => [
      "ORVEK ekranını okuyarak oyundaki olayları otomatik olarak takip eder. Öldüğün round'ların sonunda ve maç bitişinde AI destekli koçluk geri bildirimi üretir. Senin herhangi bir veri girmene gerek yoktur.",
      'ORVEK reads your screen to automatically track in-game events. It generates AI coaching feedback at the end of each round you die in and when the match ends. No manual input required.',
    ],
  },
  {
    emblem: 'hexagon',
    colour: '#10b981',
    glow: '#10b981',
    question: ['Ban riski var mı?', 'Is there a ban risk?'],
    answer: () => [
      "ORVEK yalnızca ekranının piksellerini okur — tıpkı OBS veya Discord gibi; oyunun belleğine, süreçlerine ve kurulum dosyalarına müdahale etmez, kod enjekte etmez. Tek istisna: uygulamadaki tek tıklık ekran modu düğmesine sen basarsan, oyun kapalıyken bu bilgisayardaki Valorant hesaplarının ayar dosyalarında (GameUserSettings.ini) ekran modunu “Pencereli Tam Ekran” yapar; eski dosyalar .orvek-bak olarak yedeklenir. Riot hiçbir üçüncü parti aracı resmi olarak onaylamaz; ORVEK'in yöntemi (yalnız ekran okuma, müdahale yok) anti-cheat'in hedeflediği enjeksiyon/bellek yazılımlarından temelden farklıdır.",
      "ORVEK only reads your screen pixels — just like OBS or Discord; it never touches the game's memory, processes or installation files, and injects no code. The one exception: if you press the app's one-click display-mode button, ORVEK switches the display mode to “Windowed Fullscreen” in the settings files (GameUserSettings.ini) of the Valorant accounts on this PC while the game is closed; the old files are backed up as .orvek-bak. Riot doesn't officially approve any third-party tool; ORVEK's method (screen reading only, no interference) is fundamentally different from the injection/memory software that anti-cheat targets.",
    ],
  },
  {
    emblem: 'stack',
    colour: '#f59e0b',
    glow: '#f59e0b',
    question: ['Hangi rank seviyeleri için uygun?', 'What rank levels is it for?'],
    answer: () => [
      "Iron'dan Radiant'a kadar herkes için. Her seviyedeki oyuncu aynı derinlikte koçluk alır; içgörü rank'e göre değil, ölüm tipine göre seçilir.",
      'Everyone from Iron to Radiant. Players at every level get the same depth of coaching; insights are chosen by how you died, not by your rank.',
    ],
  },
  {
    emblem: 'diamond',
    colour: '#a855f7',
    glow: '#a855f7',
    question: ['Verilerim güvende mi?', 'Is my data safe?'],
    answer: () => [
      'Evet. Tüm veriler şifrelenmiş Supabase veritabanında saklanır. Sadece siz kendi verilerinize erişebilirsiniz. Row Level Security ile korunmaktadır.',
      'Yes. All data is stored in an encrypted Supabase database. Only you can access your data, protected by Row Level Security.',
    ],
  },
  {
    emblem: 'squares',
    colour: '#3b82f6',
    glow: '#3b82f6',
    question: ['Hangi platformlarda çalışıyor?', 'What platforms does it support?'],
    answer: (domain) => {
      const site = domain ? ` (${domain})` : '';
      return [
        `ORVEK, Windows masaüstü uygulaması olarak ve web sitesinde${site} kullanılabilir. Valorant yalnızca Windows'ta çalıştığı için overlay de yalnızca Windows'ta çalışır.`,
        `ORVEK is available as a Windows desktop app and on the website${site}. The overlay works only on Windows, because Valorant runs only on Windows.`,
      ];
    },
  },
];

const SHAPES: Record<Emblem, string> = {
  eye: 'M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12zM12 9a3 3 0 100 6 3 3 0 000-6z',
  bars: 'M5 20V12M12 20V6M19 20V10',
  hexagon: 'M12 2l8.5 5v10L12 22l-8.5-5V7z',
  stack: 'M4 18h16M6 13h12M8 8h8',
  diamond: 'M12 2l9 10-9 10-9-10z',
  squares: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
};

export const FAQ_COUNT = FAQS.length;

export function SupportFaq({ lang, title, open, onOpen }: { lang: Lang; title: string; open: number; onOpen: (index: number) => void }) {
  const i = lang === 'en' ? 1 : 0;
  const domain = websiteDomain();
  return (
    <div className="card support-card support-faq">
      <h2>{title}</h2>
      {FAQS.map((faq, index) => {
        const expanded = open === index;
        return (
          <div key={index} className={expanded ? 'faq-item open' : 'faq-item'}>
            <button type="button" className="faq-question" aria-expanded={expanded} onClick={() => onOpen(expanded ? -1 : index)}>
              <svg className="faq-emblem" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke={faq.colour} strokeWidth="1.8" style={{ filter: `drop-shadow(0 0 4px ${faq.glow})` }} aria-hidden="true">
                <path d={SHAPES[faq.emblem]} />
              </svg>
              <span>{faq.question[i]}</span>
            </button>
            {expanded && <p className="faq-answer">{faq.answer(domain)[i]}</p>}
          </div>
        );
      })}
    </div>
  );
}
