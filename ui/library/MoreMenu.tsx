// The home screen's "More" menu: the rest of the app's entry points, links
// to the web app, and the shortcut list.
import { WEB_APP_BASE } from '../api/config';
import { Icon } from '../shell/Icon';
import { useEscape } from '../shell/useEscape';
import type { ScreenId } from '../shell/screenIds';

export type MoreAction =
  | { kind: 'screen'; screen: ScreenId }
  | { kind: 'web'; path: string }
  | { kind: 'clipboard-image' };

interface Entry {
  icon: string;
  label: string;
  line: string;
  action: MoreAction;
}

function webDomain(): string {
  try {
    return new URL(WEB_APP_BASE).host;
  } catch {
    return WEB_APP_BASE;
  }
}

export const MORE_GROUPS: Entry[][] = [
  [
    { icon: 'neurology', label: 'AI Assistant', line: 'Let AI see and control your Mac', action: { kind: 'screen', screen: 'assistant' } },
    { icon: 'upload_file', label: 'Upload File', line: 'Audio, video, docs, images', action: { kind: 'screen', screen: 'upload' } },
    { icon: 'content_paste', label: 'Upload Clipboard', line: 'Paste image from clipboard', action: { kind: 'clipboard-image' } },
  ],
  [
    { icon: 'smart_toy', label: 'Send Notetaker', line: 'Bot joins your meeting', action: { kind: 'screen', screen: 'send-notetaker' } },
    { icon: 'terminal', label: 'Zeru Zazuru', line: 'Voice remote for VS Code AI agents', action: { kind: 'screen', screen: 'code-stream' } },
  ],
  [
    { icon: 'open_in_new', label: 'Open Web Dashboard', line: webDomain(), action: { kind: 'web', path: 'dashboard' } },
    { icon: 'folder', label: 'Manage Folders', line: 'Organize your content', action: { kind: 'web', path: 'library' } },
    { icon: 'cable', label: 'Manage Integrations', line: 'Zoom, Calendar, and more', action: { kind: 'web', path: 'integrations' } },
  ],
];

export const SHORTCUTS: Array<[string, string]> = [
  ['Record Audio', '⌘⇧M'],
  ['Record Screen', '⌘⇧5'],
  ['Full Screenshot', '⌘⇧7'],
  ['Region Screenshot', '⌘⇧6'],
];

const divider = <div style={{ height: '1px', background: 'var(--border)', margin: '4px 8px' }} />;

// `onEscape` closes it from the keyboard (the opener takes the focus back);
// a click outside closes it with `onClose`.
export function MoreMenu({ onClose, onEscape = onClose, onAction }: { onClose: () => void; onEscape?: () => void; onAction: (a: MoreAction) => void }) {
  useEscape(onEscape);
  return (
    <div
      class="more-menu-layer"
      onClick={onClose}
      style={{ position: 'fixed', inset: 0, zIndex: 50, background: 'transparent' }}
    >
      <div
        class="more-menu"
        role="menu"
        onClick={(e) => e.stopPropagation()}
        style={{
          position: 'absolute',
          top: '110px',
          right: '20px',
          width: '260px',
          maxHeight: 'calc(100% - 130px)',
          overflowY: 'auto',
          padding: '6px',
          borderRadius: '14px',
          border: '1px solid var(--border)',
          background: 'var(--bg)',
          boxShadow: '0 12px 32px rgba(0, 0, 0, 0.18)',
        }}
      >
        {MORE_GROUPS.map((group, gi) => (
          <div key={gi}>
            {gi > 0 ? divider : null}
            {group.map((e) => (
              <button
                type="button"
                role="menuitem"
                class="hover-ghost"
                key={e.label}
                aria-label={e.label}
                onClick={() => {
                  onClose();
                  onAction(e.action);
                }}
                style={{
                  width: '100%',
                  display: 'flex',
                  alignItems: 'center',
                  gap: '12px',
                  padding: '8px 10px',
                  borderRadius: '10px',
                  border: 'none',
                  background: 'transparent',
                  cursor: 'pointer',
                  textAlign: 'left',
                }}
              >
                <Icon name={e.icon} size={20} color="var(--primary)" />
                <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
                  <span style={{ fontSize: '13px', fontWeight: 600, color: 'var(--text)' }}>{e.label}</span>
                  <span style={{ fontSize: '11px', color: 'var(--text-muted)', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
                    {e.line}
                  </span>
                </span>
              </button>
            ))}
          </div>
        ))}
        {divider}
        <div style={{ padding: '6px 10px 4px' }}>
          <p style={{ fontSize: '11px', fontWeight: 700, color: 'var(--text-muted)', textTransform: 'uppercase', letterSpacing: '0.04em' }}>
            Shortcuts
          </p>
          <ul style={{ marginTop: '6px', display: 'flex', flexDirection: 'column', gap: '6px' }}>
            {SHORTCUTS.map(([label, keys]) => (
              <li key={label} style={{ display: 'flex', justifyContent: 'space-between', fontSize: '12px', color: 'var(--text-secondary)' }}>
                <span>{label}</span>
                <kbd style={{ fontFamily: 'inherit', fontSize: '11px', padding: '1px 6px', borderRadius: '5px', background: 'var(--bg-muted)' }}>{keys}</kbd>
              </li>
            ))}
          </ul>
        </div>
      </div>
    </div>
  );
}
