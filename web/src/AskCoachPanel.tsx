// The ask-coach panel under a report or a round: one question at a time, its
// retry and quota states, and the last answer, set as text.
import './panels.css';
import { useEffect, useRef, useState } from 'react';
import { ASK_MAX, ASK_MIN, askCoach, getAskToken } from './ask-coach';
import type { AskErrorKey } from './ask-coach';
import type { Lang } from './lang';
import { isServiceConfigured } from './settings';
import { formatText } from './ui-texts';

type Phase = 'idle' | 'sending' | 'retrying' | 'answered' | 'error' | 'quota';

const T = {
  title: ['Koça Sor', 'Ask the Coach'],
  send: ['Koça sor', 'Ask coach'],
  placeholderReport: ['Bu rapor hakkında soru sor…', 'Ask about this report…'],
  placeholderRound: ['Bu round hakkında soru sor…', 'Ask about this round…'],
  retrying: ['Cevap alınamadı — bir kez daha deneniyor…', 'No answer yet — retrying once…'],
  daily: ['Günlük soru hakkın doldu (20 soru/gün). Yarın yeniden sorabilirsin.', "You've used today's question quota (20/day). You can ask again tomorrow."],
  countdown: ['Art arda çok soru sordun — {n} sn sonra tekrar dene. (Günlük sınır: 20 soru)', 'Too many questions in a row — retry in {n}s. (Daily limit: 20)'],
  retryNow: ['Şimdi tekrar deneyebilirsin.', 'You can retry now.'],
  tryAgain: ['Tekrar dene', 'Try again'],
  yourQuestion: ['Sorun', 'Your question'],
  noSession: ['Oturum bulunamadı — çıkıp tekrar giriş yapmayı dene.', 'No session found — try signing out and back in.'],
  connection: ['Bağlantı sorunu — cevap alınamadı.', 'Connection problem — no answer received.'],
  session: ['Oturum doğrulanamadı — çıkıp tekrar giriş yapmayı dene.', "Couldn't verify your session — try signing out and back in."],
  badQuestion: ['Soru gönderilemedi — soruyu sadeleştirip tekrar dene.', "Couldn't send the question — simplify it and try again."],
  unavailable: ['AI servisi geçici olarak kullanılamıyor — birazdan tekrar dene.', 'The AI service is temporarily unavailable — try again shortly.'],
  noAnswer: ['Koç şu an cevap veremedi. Tekrar dene.', "The coach couldn't answer right now. Try again."],
  notConfigured: ['Koça soru servisi bu sürümde kurulu değil; soru gönderilemez.', "The coaching service is not set up in this build, so questions can't be sent."],
} as const satisfies Record<string, readonly [string, string]>;

export interface AskCoachPanelProps {
  lang: Lang;
  coachLang: Lang;
  lastToken: () => string | null;
  kind: 'report' | 'round';
  context: Record<string, unknown>;
  compact?: boolean;
}

export function AskCoachPanel({ lang, coachLang, lastToken, kind, context, compact }: AskCoachPanelProps) {
  const t = (key: keyof typeof T) => T[key][lang === 'en' ? 1 : 0];
  const [question, setQuestion] = useState('');
  const [phase, setPhase] = useState<Phase>('idle');
  const [answered, setAnswered] = useState<{ question: string; answer: string } | null>(null);
  const [error, setError] = useState<{ text: AskErrorKey; retry: boolean } | null>(null);
  const [countdown, setCountdown] = useState<number | null>(null);
  const inFlight = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    if (countdown === null || countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => (n === null ? n : n - 1)), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const send = async () => {
    const q = question.trim();
    if (q.length < ASK_MIN || q.length > ASK_MAX || inFlight.current || (countdown !== null && countdown > 0)) return;
    inFlight.current = true;
    setPhase('sending');
    setError(null);
    setCountdown(null);
    try {
      if (!isServiceConfigured()) {
        setError({ text: 'notConfigured', retry: false });
        setPhase('error');
        return;
      }
      const token = await getAskToken(lastToken);
      if (!mounted.current) return;
      if (!token) {
        setError({ text: 'noSession', retry: true });
        setPhase('error');
        return;
      }
      const outcome = await askCoach(token, q, coachLang, context, () => mounted.current && setPhase('retrying'));
      if (!mounted.current) return;
      if (outcome.kind === 'answered') {
        setAnswered({ question: q, answer: outcome.answer });
        setQuestion('');
        setPhase('answered');
      } else if (outcome.kind === 'quota') {
        setCountdown(outcome.countdown);
        setPhase('quota');
      } else {
        setError({ text: outcome.text, retry: outcome.retry });
        setPhase('error');
      }
    } finally {
      inFlight.current = false;
    }
  };

  const busy = phase === 'sending' || phase === 'retrying';
  const counting = countdown !== null && countdown > 0;
  return (
    <div className={compact ? 'askc sm' : 'askc'}>
      <div className="askc-title">💬 {t('title')}</div>
      <div className="settings-row">
        <input
          name="ask-coach"
          value={question}
          maxLength={ASK_MAX}
          disabled={phase === 'sending'}
          placeholder={t(kind === 'report' ? 'placeholderReport' : 'placeholderRound')}
          onChange={(e) => setQuestion(e.target.value.slice(0, ASK_MAX))}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void send();
          }}
        />
        <button type="button" disabled={phase === 'sending' || question.trim().length < ASK_MIN || counting} onClick={() => void send()}>
          {busy ? <span className="spinner" aria-hidden="true" /> : null}
          {t('send')}
        </button>
        <span className={question.length >= 280 ? 'askc-count high' : 'askc-count'}>{question.length}/300</span>
      </div>
      {phase === 'retrying' && <p className="askc-status">{t('retrying')}</p>}
      {phase === 'quota' && (
        <p className="askc-status">{countdown === null ? t('daily') : counting ? formatText(t('countdown'), { n: countdown }) : t('retryNow')}</p>
      )}
      {phase === 'error' && error && (
        <p className="askc-status error">
          {t(error.text)}{' '}
          {error.retry && (
            <button type="button" onClick={() => void send()}>
              {t('tryAgain')}
            </button>
          )}
        </p>
      )}
      {answered && !busy && (
        <div className="askc-answer">
          <p>
            <strong>{t('yourQuestion')}</strong>: {answered.question}
          </p>
          <p>{answered.answer}</p>
        </div>
      )}
    </div>
  );
}
