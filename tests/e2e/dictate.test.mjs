// The dictation commands through the running app: the answers of this
// platform, the shipped model's status and load, and the argument errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver } from './lib/driver.mjs';

// The app finds its resources here instead of beside the executable.
const resources = mkdtempSync(join(tmpdir(), 'tf-resources-'));
process.env.TALLYFERN_RESOURCE_DIR = resources;
const modelPath = join(resources, 'resources', 'ggml-base.en.bin');

let driver;
let session;

before(async () => {
  driver = await Driver.start();
  session = await driver.newSession();
});

after(async () => {
  await session?.delete();
  await driver?.stop();
  rmSync(resources, { recursive: true, force: true });
});

test('the dictation family answers this platform\'s fixed values', async () => {
  const rows = [
    ['zeruzazuru_native_available', {}, { ok: true, value: false }],
    ['zeruzazuru_start_native_speech', {}, { ok: false, error: 'Native speech recognition is not yet implemented on this platform.' }],
    ['zeruzazuru_stop_native_speech', {}, { ok: true, value: null }],
    ['dictate_check_accessibility', {}, { ok: true, value: true }],
    ['dictate_request_accessibility', {}, { ok: true, value: true }],
    ['dictate_open_accessibility_settings', {}, { ok: true, value: null }],
    ['dictate_open_microphone_settings', {}, { ok: true, value: null }],
    ['dictate_is_secure_input_enabled', {}, { ok: true, value: false }],
    ['dictate_live_restart_segment', {}, { ok: true, value: null }],
    ['dictate_start', {}, { ok: false, error: 'Foreground capture not implemented on this platform' }],
    ['dictate_live_start', {}, { ok: false, error: 'Live mode is only supported on macOS in v1' }],
    ['dictate_capture_foreground', {}, { ok: false, error: 'Foreground capture not implemented on this platform' }],
    ['dictate_is_active', {}, { ok: true, value: false }],
    ['dictate_stop_and_paste', {}, { ok: false, error: 'No active dictation session' }],
    ['dictate_stop_and_paste', { restoreClipboardMs: 0 }, { ok: false, error: 'No active dictation session' }],
    ['dictate_cancel', {}, { ok: true, value: null }],
    ['dictate_live_stop', {}, { ok: true, value: null }],
    ['dictate_is_active', {}, { ok: true, value: false }],
    ['dictate_type_text', { text: '' }, { ok: true, value: { typed: true, secure_input: false, skipped_self: false, error: null } }],
    ['dictate_paste', { text: '   ', snapshot: [1, null, null, null, 2] },
      { ok: true, value: { pasted: false, secure_input: false, clipboard_saved: false, latency_ms: 0, error: 'No text to paste' } }],
    ['dictate_paste', { text: 'x', snapshot: { pid: 1 } },
      { ok: false, error: 'invalid args `snapshot` for command `dictate_paste`: missing field `captured_at_ms`' }],
  ];
  for (const [command, args, want] of rows) {
    assert.deepEqual(await session.invoke(command, args), want, `${command} ${JSON.stringify(args)}`);
  }
});

test('model status, warm-up and the test recording follow the model file', async () => {
  const missing = `Whisper model file not found at ${modelPath}. Did the bundle ship correctly?`;
  assert.deepEqual(await session.invoke('dictate_model_status'),
    { ok: true, value: { available: false, loaded: false, path: modelPath, size_bytes: null } });
  assert.deepEqual(await session.invoke('dictate_warmup_model'), { ok: false, error: missing });
  assert.deepEqual(await session.invoke('dictate_test_transcribe', { durationSecs: 0 }), { ok: false, error: missing });

  mkdirSync(modelPath, { recursive: true });
  assert.deepEqual(await session.invoke('dictate_model_status'),
    { ok: true, value: { available: false, loaded: false, path: modelPath, size_bytes: null } },
    'a directory is not a model');
  rmSync(modelPath, { recursive: true });

  writeFileSync(modelPath, Buffer.alloc(4321, 7));
  assert.deepEqual(await session.invoke('dictate_model_status'),
    { ok: true, value: { available: true, loaded: false, path: modelPath, size_bytes: 4321 } });
  const noEngine = 'Failed to load whisper model: speech engine not included in this build';
  assert.deepEqual(await session.invoke('dictate_warmup_model'), { ok: false, error: noEngine });
  assert.deepEqual(await session.invoke('dictate_test_transcribe', { durationSecs: 3 }), { ok: false, error: noEngine });
  assert.deepEqual(await session.invoke('dictate_test_transcribe', {}),
    { ok: false, error: 'invalid args `durationSecs` for command `dictate_test_transcribe`: command dictate_test_transcribe missing required key durationSecs' });
});

test('the HUD drag moves whichever window asks', async () => {
  assert.deepEqual(await session.invoke('dictate_hud_drag'), { ok: true, value: null });
});
