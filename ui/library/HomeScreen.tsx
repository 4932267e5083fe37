// The home screen: header, the cards and banners of other features, quick
// actions and the "More" menu, then the searchable list of recordings.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { webAppUrl } from '../api/config';
import type { User } from '../account/token';
import { openExternalUrl } from '../shell/external';
import { Icon } from '../shell/Icon';
import { Spinner } from '../shell/Spinner';
import type { ScreenId } from '../shell/screenIds';
import { DictationCard } from '../dictation/DictationCard';
import type { DictateCardInput } from '../dictation/types';
import { DetectorTestMessage, TestCaptureButton, useDetectorTest } from '../meetings/DetectorTestControls';
import { MeetingCaptureCard } from '../meetings/MeetingCaptureCard';
import { ScreenRecordingBanner } from '../meetings/ScreenRecordingBanner';
import { UpcomingMeetings } from '../meetings/UpcomingMeetings';
import { UpdateBanner } from '../services/UpdateBanner';
import { NO_IMAGE_MESSAGE, uploadClipboardImage } from './clipboardImage';
import { useAlive, useFlash, useModelState, useStable } from './hooks';
import { MoreAction, MoreMenu } from './MoreMenu';
import { LinkIndication, OpenIndication, RecordingListRow } from './RecordingListRow';
import { FILTERS, RecordingRow } from './recordingRows';
import { RecordingsList, inSearchMode } from './recordingsList';
import { copyShareLink } from './shareLink';

export interface HomeScreenProps {
  user: User;
  onLogout: () => void;
  onNavigate: (screen: ScreenId) => void;
  onViewRecording: (id: string) => void;
  // The dictation controller's status for the dictation card.
  dictate?: DictateCardInput;
  onOpenDictateOnboarding?: () => void;
  screenRecordingPermission: 'unknown' | 'granted' | 'denied';
}

const LINK_INDICATION_MS = 2000;
// The search, the heading, the tabs and two rows.
const LIST_LEAST_HEIGHT = 250;
const OPEN_INDICATION_MS = 1500;

const quickActions: Array<{ label: string; icon: string; screen?: ScreenId }> = [
  { label: 'Record', icon: 'mic', screen: 'record-audio' },
  { label: 'Screen', icon: 'desktop_windows', screen: 'record-screen' },
  { label: 'Upload', icon: 'upload_file', screen: 'upload' },
  { label: 'More', icon: 'more_horiz' },
];

function HeaderButton({ label, icon, onClick }: { label: string; icon: string; onClick: () => void }) {
  return (
    <button
      type="button"
      class="hover-ghost"
      title={label}
      aria-label={label}
      onClick={onClick}
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        width: '34px',
        height: '34px',
        borderRadius: '10px',
        border: 'none',
        background: 'transparent',
        color: 'var(--text-secondary)',
        cursor: 'pointer',
      }}
    >
      <Icon name={icon} size={20} />
    </button>
  );
}

function Welcome() {
  return (
    <div
      class="home-welcome"
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: '8px',
        padding: '28px 20px',
        borderRadius: '14px',
        border: '1px dashed var(--border)',
        background: 'var(--bg-surface)',
        textAlign: 'center',
      }}
    >
      <Icon name="waving_hand" size={28} color="var(--primary)" />
      <p style={{ fontFamily: "'Manrope', sans-serif", fontSize: '15px', fontWeight: 700 }}>Welcome to Tally Fern AI!</p>
      <p style={{ fontSize: '12px', color: 'var(--text-secondary)', lineHeight: 1.5, maxWidth: '320px' }}>
        Record audio, capture your screen, take screenshots, or upload files to get started.
      </p>
    </div>
  );
}

export function HomeScreen({
  user,
  onLogout,
  onNavigate,
  onViewRecording,
  dictate,
  onOpenDictateOnboarding,
  screenRecordingPermission,
}: HomeScreenProps) {
  const detectorTest = useDetectorTest();
  const list = useMemo(() => new RecordingsList(), []);
  const s = useModelState(list);
  const alive = useAlive();
  const [logoFailed, setLogoFailed] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const moreButton = useRef<HTMLButtonElement>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [link, flashLink] = useFlash<{ id: string; link: LinkIndication }>();
  const [opened, flashOpened] = useFlash<{ id: string; opened: OpenIndication }>();

  useEffect(() => {
    list.start();
    return () => list.dispose();
  }, [list]);

  const openWeb = (path: string) => openExternalUrl(webAppUrl(path));
  const openWebQuietly = (path: string) => {
    openWeb(path).catch((e) => console.error('Failed to open browser:', e));
  };

  // "Copied!" only once the link is on the clipboard; otherwise say it failed.
  const onLink = useStable((row: RecordingRow) => {
    copyShareLink(row.id, { preferShareUrl: true }).then(
      () => alive.current && flashLink({ id: row.id, link: 'copied' }, LINK_INDICATION_MS),
      () => alive.current && flashLink({ id: row.id, link: 'failed' }, LINK_INDICATION_MS),
    );
  });
  const onOpen = useStable((row: RecordingRow, action: 'play' | 'open') => {
    openWeb(`recordings/${encodeURIComponent(row.id)}`).then(
      () => alive.current && flashOpened({ id: row.id, opened: { action, ok: true } }, OPEN_INDICATION_MS),
      (e) => {
        console.error('Failed to open browser:', e);
        if (alive.current) flashOpened({ id: row.id, opened: { action, ok: false } }, OPEN_INDICATION_MS);
      },
    );
  });
  const onView = useStable(onViewRecording);

  const uploadClipboard = async () => {
    const outcome = await uploadClipboardImage();
    if (outcome.kind === 'no-image') window.alert(NO_IMAGE_MESSAGE);
    else if (outcome.kind === 'failed') window.alert(outcome.message);
    else if (alive.current) void list.reload();
  };
  const onMoreAction = (a: MoreAction) => {
    if (a.kind === 'screen') onNavigate(a.screen);
    else if (a.kind === 'web') openWebQuietly(a.path);
    else void uploadClipboard();
  };

  const searching = inSearchMode(s);
  const shownRows = searching ? (s.results ?? []) : s.rows;
  let listBody;
  if (s.loading) {
    listBody = (
      <div class="home-loading" style={{ display: 'flex', justifyContent: 'center', padding: '28px' }}>
        <Spinner size={28} />
      </div>
    );
  } else if (s.rows.length === 0) {
    listBody = <Welcome />;
  } else if (searching && s.results === null) {
    listBody = <p style={{ fontSize: '12px', color: 'var(--text-muted)', padding: '8px 10px' }}>Searching...</p>;
  } else {
    listBody = (
      <div class="home-rows" style={{ display: 'flex', flexDirection: 'column', gap: '2px' }}>
        {shownRows.map((row) => (
          <RecordingListRow
            key={row.id}
            row={row}
            hovered={hovered === row.id}
            link={link?.id === row.id ? link.link : null}
            opened={opened?.id === row.id ? opened.opened : null}
            onHover={setHovered}
            onView={onView}
            onLink={onLink}
            onOpen={onOpen}
          />
        ))}
        {s.hasMore && !searching ? (
          <button
            type="button"
            class="hover-ghost load-more"
            disabled={s.loadingMore}
            onClick={() => list.loadMore()}
            style={{
              marginTop: '6px',
              padding: '9px',
              borderRadius: '10px',
              border: '1px solid var(--border)',
              background: 'transparent',
              color: 'var(--text-secondary)',
              fontSize: '13px',
              fontWeight: 600,
              cursor: s.loadingMore ? 'default' : 'pointer',
            }}
          >
            {s.loadingMore ? 'Loading...' : 'Load more'}
          </button>
        ) : null}
      </div>
    );
  }

  return (
    // The cards, the quick actions and the upcoming meetings are always shown
    // whole; only the list below them scrolls. Should they leave the list
    // less than its least height, the screen scrolls as one instead.
    <div class="home-screen" style={{ display: 'flex', flexDirection: 'column', height: '100%', overflowY: 'auto', background: 'var(--bg)' }}>
      <header style={{ display: 'flex', alignItems: 'center', gap: '10px', flexShrink: 0, padding: '12px 14px 12px 20px', borderBottom: '1px solid var(--border)' }}>
        {logoFailed ? null : (
          <img
            src="/fern-logo.png"
            alt=""
            width={24}
            height={24}
            onError={() => setLogoFailed(true)}
            style={{ width: '24px', height: '24px', borderRadius: '6px' }}
          />
        )}
        <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          <span style={{ fontFamily: "'Manrope', sans-serif", fontWeight: 800, fontSize: '16px' }}>Tally Fern AI</span>
          <span class="home-user" style={{ fontSize: '11px', color: 'var(--text-muted)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {user.email ?? user.id}
          </span>
        </div>
        <TestCaptureButton onClick={detectorTest.run} />
        <HeaderButton label="Open settings" icon="settings" onClick={() => openWebQuietly('settings')} />
        <HeaderButton label="Sign out" icon="logout" onClick={onLogout} />
      </header>

      <div class="home-top" style={{ display: 'flex', flexDirection: 'column', gap: '12px', padding: '16px 20px 0', flexShrink: 0 }}>
        <DetectorTestMessage message={detectorTest.message} onDismiss={detectorTest.dismiss} />
        <UpdateBanner />
        {screenRecordingPermission === 'denied' ? <ScreenRecordingBanner /> : null}
        <MeetingCaptureCard />
        {dictate ? <DictationCard status={dictate} onOpenOnboarding={onOpenDictateOnboarding ?? (() => undefined)} /> : null}

        <section class="quick-actions" style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: '10px' }}>
          {quickActions.map((a) => (
            <button
              type="button"
              class="hover-lift"
              key={a.label}
              ref={a.screen ? undefined : moreButton}
              aria-label={a.label}
              onClick={() => (a.screen ? onNavigate(a.screen) : setMenuOpen(true))}
              style={{
                display: 'flex',
                flexDirection: 'column',
                alignItems: 'center',
                gap: '6px',
                padding: '12px 6px 10px',
                borderRadius: '14px',
                border: '1px solid var(--border)',
                background: 'var(--bg-surface)',
                color: 'var(--text)',
                cursor: 'pointer',
                fontSize: '12px',
                fontWeight: 600,
              }}
            >
              <span
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  width: '34px',
                  height: '34px',
                  borderRadius: '10px',
                  background: 'var(--primary-soft)',
                  color: 'var(--primary)',
                }}
              >
                <Icon name={a.icon} size={20} />
              </span>
              {a.label}
            </button>
          ))}
        </section>

        <UpcomingMeetings botAutoJoinEnabled={user.botAutoJoinEnabled === true} limit={3} compact onSeeMore={() => onNavigate('send-notetaker')} />
      </div>

      <div class="home-scroll" style={{ flex: '1 0 auto', height: 0, minHeight: `${LIST_LEAST_HEIGHT}px`, overflowY: 'auto' }}>
        <div style={{ padding: '16px 20px 20px', display: 'flex', flexDirection: 'column', gap: '12px' }}>
          <label
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: '8px',
              padding: '0 10px',
              height: '38px',
              flexShrink: 0,
              borderRadius: '10px',
              border: '1px solid var(--border)',
              background: 'var(--bg-surface)',
            }}
          >
            <Icon name="search" size={18} color="var(--text-muted)" />
            <input
              type="text"
              class="home-search"
              placeholder="Search recordings..."
              value={s.searchText}
              onInput={(e) => list.setSearch((e.target as HTMLInputElement).value)}
              style={{ flex: 1, minWidth: 0, border: 'none', outline: 'none', background: 'transparent', fontSize: '13px', userSelect: 'text' }}
            />
            {s.searchText !== '' ? (
              <button
                type="button"
                aria-label="Clear search"
                onClick={() => list.setSearch('')}
                style={{ display: 'flex', border: 'none', background: 'transparent', color: 'var(--text-muted)', cursor: 'pointer', padding: 0 }}
              >
                <Icon name="close" size={18} />
              </button>
            ) : null}
          </label>

          <div style={{ display: 'flex', alignItems: 'baseline', justifyContent: 'space-between' }}>
            <h2 class="home-heading" style={{ fontFamily: "'Manrope', sans-serif", fontSize: '15px', fontWeight: 700 }}>
              {searching ? `Results${s.results ? ` (${s.results.length})` : ''}` : 'Recent'}
            </h2>
            <button
              type="button"
              onClick={() => openWebQuietly('library')}
              style={{ background: 'none', border: 'none', color: 'var(--primary)', fontSize: '12px', fontWeight: 600, cursor: 'pointer' }}
            >
              Library →
            </button>
          </div>

          {searching ? null : (
            <div class="home-tabs" role="tablist" style={{ display: 'flex', gap: '5px', overflowX: 'auto', scrollbarWidth: 'none' }}>
              {FILTERS.map((f) => {
                const chosen = s.filter === f.key;
                return (
                  <button
                    type="button"
                    role="tab"
                    aria-selected={chosen}
                    key={f.key}
                    onClick={() => list.setFilter(f.key)}
                    style={{
                      flexShrink: 0,
                      padding: '4px 9px',
                      borderRadius: '999px',
                      border: `1px solid ${chosen ? 'var(--primary)' : 'var(--border)'}`,
                      background: chosen ? 'var(--primary-soft)' : 'transparent',
                      color: chosen ? 'var(--primary)' : 'var(--text-secondary)',
                      fontSize: '12px',
                      fontWeight: 600,
                      cursor: 'pointer',
                    }}
                  >
                    {f.label}
                  </button>
                );
              })}
            </div>
          )}

          {listBody}
        </div>
      </div>

      {menuOpen ? (
        <MoreMenu
          onClose={() => setMenuOpen(false)}
          onEscape={() => {
            setMenuOpen(false);
            moreButton.current?.focus();
          }}
          onAction={onMoreAction}
        />
      ) : null}
    </div>
  );
}
