// The account session as the frame needs it: whether the stored-session check
// is still running and the signed-in user. Sign-in against the account
// service is not built yet: the check answers "no session" at once and says
// so in the log, so the page shows the sign-in screen.
import { useEffect, useState } from 'react';
import type { SidebarUser } from './Sidebar';

export interface AccountSession {
  sessionLoading: boolean;
  user: SidebarUser | null;
}

export function useAccountSession(): AccountSession {
  const [state, setState] = useState<AccountSession>({ sessionLoading: true, user: null });
  useEffect(() => {
    console.log('[Orvek auth] account service not available: no stored session restored');
    setState({ sessionLoading: false, user: null });
  }, []);
  return state;
}
