// Support messages: sending one to the maker's web service (one retry for
// passing failures) and reading the user's earlier messages.
import { accountClient, currentAccessToken } from './account-session';
import { isServiceConfigured, settings } from './settings';

export const SUPPORT_TIMEOUT_MS = 15000;
export const SUPPORT_RETRY_DELAY_MS = 2500;

export interface SupportTicket {
  id: string;
  message: string;
  status: string;
  createdAt: string;
}

/** The status of the answer, or null when none came (network, time-out). */
async function attempt(message: string, n: number): Promise<number | null> {
  const token = await currentAccessToken();
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  try {
    const response = await fetch(`${settings.serviceUrl}/api/support`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ message }),
      signal: AbortSignal.timeout(SUPPORT_TIMEOUT_MS),
    });
    return response.status;
  } catch (error) {
    if (n === 1) console.log('[Orvek] support submit attempt 1 failed (network):', error);
    return null;
  }
}

const transient = (status: number | null) => status === null || status === 403 || status === 429 || status >= 500;

/** Sends the message; true when the service took it. Without a service address nothing is sent. */
export async function submitSupportMessage(message: string): Promise<boolean> {
  if (!isServiceConfigured()) return false;
  let status = await attempt(message, 1);
  if (transient(status)) {
    console.log('[Orvek] support submit: transient failure, retrying once in 2.5s', status ?? 'network');
    await new Promise((resolve) => setTimeout(resolve, SUPPORT_RETRY_DELAY_MS));
    status = await attempt(message, 2);
  }
  const ok = status !== null && status >= 200 && status < 300;
  if (!ok) console.log('[Orvek] support submit error:', status ?? 'network');
  return ok;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The user's messages, newest first, at most 20; null when they could not be read. */
export async function loadSupportTickets(userId: string): Promise<SupportTicket[] | null> {
  const client = accountClient();
  if (!client) return null;
  try {
    const { data, error } = await client
      .from('support_messages')
      .select('id, message, status, created_at')
      .eq('user_id', userId)
      .order('created_at', { ascending: false })
      .limit(20);
    if (error) {
      console.log('[Orvek] loadSupportTickets:', error.message);
      return null;
    }
    return ((data ?? []) as Record<string, unknown>[]).map((row) => ({
      id: String(row.id ?? ''),
      message: text(row.message),
      status: text(row.status),
      createdAt: text(row.created_at),
    }));
  } catch (error) {
    console.log('[Orvek] loadSupportTickets failed:', error);
    return null;
  }
}
