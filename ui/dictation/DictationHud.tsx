// The dictation HUD window's view. Its window stays hidden on this platform;
// the live HUD arrives with the dictation controller.
export function DictationHud() {
  return <div class="dictation-hud" style={{ height: '100%', background: 'transparent' }} />;
}
