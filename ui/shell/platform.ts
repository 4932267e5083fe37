// The macOS test: the web view's platform string (or, when empty, its user
// agent) mentions "Mac" in any case. It picks macOS texts and steps.
function detectMac(): boolean {
  if (typeof navigator === 'undefined') return false;
  const platform = navigator.platform || navigator.userAgent || '';
  return /mac/i.test(platform);
}

export const IS_MAC: boolean = detectMac();
