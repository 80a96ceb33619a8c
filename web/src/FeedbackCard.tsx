// The main window's coach card: result header, then the death cause, the
// enemy pattern and the plan for the next round, each only when present.
import type { Lang } from './lang';
import { ENEMY_BULLET, cardHeader } from './overlay-rules';
import { cardScore } from './watch-mirror';
import { watchText } from './watch-texts';

export interface FeedbackCardProps {
  lang: Lang;
  round: number;
  won: boolean | null;
  score: string;
  death: string;
  bullets: string[];
  plan: string;
}

const BULLETS_SHOWN = 4;

// A block of at most three lines, or nothing for a blank text.
function textBlock(kind: 'death' | 'plan', heading: string, text: string) {
  if (!text.trim()) return null;
  return (
    <div key={kind} className={`fc-block fc-${kind}`}>
      <div className="fc-heading">{heading}</div>
      <p className="fc-text fc-clamp">{text}</p>
    </div>
  );
}

export function FeedbackCard({ lang, round, won, score, death, bullets, plan }: FeedbackCardProps) {
  const header = cardHeader({ result: won === true ? 'win' : won === false ? 'loss' : undefined }, '');
  const word = header.kind === 'win' ? watchText(lang, 'cardWin') : header.kind === 'loss' ? watchText(lang, 'cardLoss') : '';
  const shownBullets = bullets.slice(0, BULLETS_SHOWN);
  const blocks = [
    textBlock('death', watchText(lang, 'cardDeath'), death),
    shownBullets.length > 0 ? (
      <div key="enemy" className="fc-block fc-enemy">
        <div className="fc-heading">{watchText(lang, 'cardEnemy')}</div>
        <ul className="fc-text">
          {shownBullets.map((b, i) => (
            <li key={i}>
              {ENEMY_BULLET}
              {b}
            </li>
          ))}
        </ul>
      </div>
    ) : null,
    textBlock('plan', watchText(lang, 'cardPlan'), plan),
  ].filter((b) => b !== null);
  return (
    <div className="feedback-card" data-result={header.kind} style={{ ['--fc-color' as string]: header.color }}>
      <div className="fc-header">
        <span className="fc-round">R{round}</span>
        {word ? <span className="fc-word">{word}</span> : null}
        <span className="fc-score">{cardScore(won, round, score)}</span>
      </div>
      {blocks.map((block, i) => (
        <div key={i}>
          {i > 0 ? <div className="fc-separator" /> : null}
          {block}
        </div>
      ))}
      <div className="fc-closing" />
    </div>
  );
}
