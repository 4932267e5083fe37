// Every link to the service's web app (and any other outside page) goes
// through the desktop's default handler.
import { openUrl } from '../bridge/native';

export function openExternalUrl(url: string): Promise<void> {
  return openUrl(url);
}
