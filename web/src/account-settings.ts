// The account changes the settings view makes through the account service.
import { accountClient } from './account-session';

/** The user name keeps only a to z, digits and "_"; capitals are lowered as typed. */
export function filterUserName(value: string): string {
  return value.toLowerCase().replace(/[^a-z0-9_]/g, '');
}

export interface ProfileFields {
  username: string;
  first_name: string;
  last_name: string;
}

/** ok, or the service's error message; throws when the request itself fails. */
export type SaveOutcome = { ok: true } | { ok: false; message: string };

export async function saveProfile(userId: string, fields: ProfileFields): Promise<SaveOutcome> {
  const client = accountClient();
  if (!client) throw new Error('account service not configured');
  const { error } = await client.from('profiles').update(fields).eq('user_id', userId);
  return error ? { ok: false, message: error.message } : { ok: true };
}

/** Asks for the password-reset mail; true when the service took the request. */
export async function sendPasswordReset(email: string): Promise<boolean> {
  const client = accountClient();
  if (!client) return false;
  try {
    const { error } = await client.auth.resetPasswordForEmail(email);
    return !error;
  } catch {
    return false;
  }
}
