// The support view: the message form, the user's earlier messages, the log
// folder and the questions and answers. Texts that come from the service are
// set as text only.
import { useEffect, useRef, useState } from 'react';
import type { Lang } from './lang';
import { isServiceConfigured, settings } from './settings';
import { SupportFaq } from './SupportFaq';
import { invoke } from './shell-api';
import { loadSupportTickets, submitSupportMessage } from './support';
import type { SupportTicket } from './support';
import { statusKey, supportText } from './support-texts';
import { PageHeader } from './PageHeader';
import { formatText, uiText } from './ui-texts';

type SendStatus = 'idle' | 'sending' | 'success' | 'error' | 'unconfigured';

function ticketDate(lang: Lang, iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString(lang === 'en' ? 'en-GB' : 'tr-TR', { day: '2-digit', month: 'short' });
}

function MailLink() {
  if (!settings.supportEmail) return null;
  return (
    <a className="support-mail" href={`mailto:${settings.supportEmail}`}>
      {settings.supportEmail}
    </a>
  );
}

export function SupportView({ lang, userId, openQuestion, onOpenQuestion }: { lang: Lang; userId: string | null; openQuestion: number; onOpenQuestion: (index: number) => void }) {
  const t = (key: Parameters<typeof supportText>[1]) => supportText(lang, key);
  const [message, setMessage] = useState('');
  const [status, setStatus] = useState<SendStatus>('idle');
  const [tickets, setTickets] = useState<SupportTicket[]>([]);
  const [logFolderFailed, setLogFolderFailed] = useState(false);
  const mounted = useRef(true);
  const sending = useRef(false);

  const reloadTickets = async () => {
    if (!userId) return;
    const rows = await loadSupportTickets(userId);
    if (rows && mounted.current) setTickets(rows);
  };
  useEffect(() => {
    mounted.current = true;
    void reloadTickets();
    return () => {
      mounted.current = false;
    };
    // Read once per opening of the view.
  }, []);

  const send = async () => {
    const text = message.trim();
    if (!text || sending.current) return;
    if (!isServiceConfigured()) {
      setStatus('unconfigured');
      return;
    }
    sending.current = true;
    setStatus('sending');
    const ok = await submitSupportMessage(text);
    sending.current = false;
    if (!mounted.current) return;
    if (ok) {
      setStatus('success');
      setMessage('');
      void reloadTickets();
    } else {
      setStatus('error');
    }
  };

  const openLogFolder = () => {
    setLogFolderFailed(false);
    invoke('open_log_folder').catch(() => setLogFolderFailed(true));
  };

  return (
    <section className="view support-view" data-view="support">
      <PageHeader eyebrow={t('eyebrow')} title={t('title')} line={t('intro')} />
      <div className="card support-card">
        <p className="eyebrow">{t('askUs')}</p>
        <h2>{t('needHelp')}</h2>
        <p>{t('writeUs')}</p>
        <textarea
          name="support-message"
          value={message}
          placeholder={t('placeholder')}
          disabled={status === 'sending'}
          onChange={(e) => {
            setMessage(e.target.value);
            if (status !== 'idle') setStatus('idle');
          }}
        />
        <div className="settings-row">
          <button type="button" className="btn btn-primary" disabled={status === 'sending' || !message.trim()} onClick={() => void send()}>
            {status === 'sending' ? t('sending') : t('send')}
          </button>
          <MailLink />
        </div>
        {status === 'success' && <p className="support-result ok">{t('sent')}</p>}
        {status === 'error' && <p className="support-result failed">{t('failed')}</p>}
        {status === 'unconfigured' && <p className="support-result failed">{t('notConfigured')}</p>}
        <button type="button" className="btn" onClick={openLogFolder}>
          {uiText(lang, 'openLogFolder')}
        </button>
        {logFolderFailed && <p className="support-result failed">{uiText(lang, 'logFolderFailed')}</p>}
        {/* Without an address the sentence would end on "to ." */}
        <p className="settings-note">{settings.supportEmail ? formatText(uiText(lang, 'logFolderHelp'), { email: settings.supportEmail }) : t('logFolderHelpNoEmail')}</p>
      </div>
      {tickets.length > 0 && (
        <div className="card support-card">
          <h2>{t('yourMessages')}</h2>
          <ul className="support-tickets">
            {tickets.map((ticket) => (
              <li key={ticket.id}>
                <span className="ticket-message">{ticket.message}</span>
                <span className="ticket-date">{ticketDate(lang, ticket.createdAt)}</span>
                <span className={`ticket-badge ${statusKey(ticket.status)}`}>{t(statusKey(ticket.status))}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      <SupportFaq lang={lang} title={t('faq')} open={openQuestion} onOpen={onOpenQuestion} />
      <p>
        {t('notFound')} <MailLink />
      </p>
    </section>
  );
}
