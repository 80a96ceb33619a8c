// Addresses of the maker's website pages that the page opens in the browser.
import { settings } from './settings';

export function websitePageUrl(path: string): string {
  return settings.websiteUrl.replace(/\/+$/, '') + path;
}

/** The verify page; with the address in its query only when it is one. */
export function verifyPageUrl(emailText: string): string {
  const email = emailText.trim().toLowerCase();
  if (!email.includes('@')) return websitePageUrl('/verify');
  return websitePageUrl(`/verify?email=${encodeURIComponent(email)}&purpose=register`);
}

/** The website's host name, shown on its buttons; empty when not configured. */
export function websiteDomain(): string {
  try {
    return settings.websiteUrl ? new URL(settings.websiteUrl).host : '';
  } catch {
    return '';
  }
}
