// Sound for the end-to-end tests: tones written as WAV files and played into
// the private desktop's virtual microphone (`MIC_IN`) or its default output
// ("test-sink"); a strict reader of the WAV files the recorders leave; and the
// checks of 16-bit signed little-endian PCM that arrives elsewhere.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, openSync, readSync, readFileSync, statSync, writeFileSync } from 'node:fs';

// The PipeWire node that feeds the virtual microphone.
export const MIC_IN = process.env.TF_MIC_SINK ?? 'mic-in';

// The bytes of a 16-bit PCM WAV file of a sine tone (amplitude 0: silence).
export function toneWav({ seconds, channels = 1, rate = 48000, freq = 440, amplitude = 0.5 }) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * channels * 2);
  for (let f = 0; f < frames; f++) {
    const v = Math.round(amplitude * 32767 * Math.sin((2 * Math.PI * freq * f) / rate));
    for (let c = 0; c < channels; c++) data.writeInt16LE(v, (f * channels + c) * 2);
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVE', 8);
  h.write('fmt ', 12);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * channels * 2, 28);
  h.writeUInt16LE(channels * 2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

// The same tone written to `path`; answers the path.
export function writeTone(path, options) {
  writeFileSync(path, toneWav(options));
  return path;
}

// Plays `file` into the PipeWire node `target`, paced like a device.
// `ended` resolves with pw-play's exit code; `stop()` ends it early.
export function play(target, file) {
  const proc = spawn('pw-play', ['--target', target, file], { stdio: 'ignore' });
  const ended = new Promise((r) => (proc.exitCode !== null ? r(proc.exitCode) : proc.once('exit', r)));
  return {
    ended,
    // Ends the player; one that ignores SIGTERM (stuck in its drain) is killed.
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill();
      const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
    },
  };
}

// The header of a 16-bit PCM WAV file as written, from its first bytes
// `head`. Throws when it is not a RIFF WAVE file with a format and a data chunk.
function parseWavHeader(head, fileSize, name) {
  if (head.length < 44 || head.toString('latin1', 0, 4) !== 'RIFF' || head.toString('latin1', 8, 12) !== 'WAVE')
    throw new Error(`${name} is not a RIFF WAVE file (${fileSize} bytes)`);
  const w = { fileSize, riffSize: head.readUInt32LE(4) };
  let at = 12;
  while (at + 8 <= head.length) {
    const id = head.toString('latin1', at, at + 4);
    const size = head.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      w.format = head.readUInt16LE(at + 8);
      w.channels = head.readUInt16LE(at + 10);
      w.rate = head.readUInt32LE(at + 12);
      w.byteRate = head.readUInt32LE(at + 16);
      w.blockAlign = head.readUInt16LE(at + 20);
      w.bits = head.readUInt16LE(at + 22);
    } else if (id === 'data') {
      w.dataSize = size;
      w.dataOffset = at + 8;
      break;
    }
    at += 8 + size + (size % 2);
  }
  if (w.channels === undefined || w.dataOffset === undefined) throw new Error(`${name} has no format or data chunk`);
  w.bytesOnDisk = fileSize - w.dataOffset;  // sample bytes in the file, described or not
  w.seconds = w.dataSize / w.byteRate;
  w.secondsOnDisk = w.bytesOnDisk / w.byteRate;
  return w;
}

// The header of the WAV file at `path` and the file's own size.
export function readWavHeader(path) {
  const fileSize = statSync(path).size;
  const fd = openSync(path, 'r');
  const head = Buffer.alloc(Math.min(fileSize, 128));
  readSync(fd, head, 0, head.length, 0);
  closeSync(fd);
  return parseWavHeader(head, fileSize, path);
}

// A finished recording: the sizes in its header describe exactly what the
// file holds. Answers the header.
export function assertFinished(file) {
  const w = readWavHeader(file);
  assert.equal(w.riffSize, w.fileSize - 8, `RIFF size of ${file}`);
  assert.equal(w.dataSize, w.bytesOnDisk, `data size of ${file}`);
  assert.equal(w.dataSize % w.blockAlign, 0, `whole frames in ${file}`);
  return w;
}

// A whole WAV file (a path or its bytes): the header as `readWavHeader`
// reads it, the bytes, and the RMS (full scale 1.0) of all the described
// samples that the file holds.
export function readWav(source) {
  const bytes = typeof source === 'string' ? readFileSync(source) : source;
  const w = parseWavHeader(bytes, bytes.length, typeof source === 'string' ? source : 'the WAV bytes');
  const samples = Math.floor(Math.min(w.dataSize, w.bytesOnDisk) / 2);
  let sumsq = 0;
  for (let i = 0; i < samples; i++) {
    const s = bytes.readInt16LE(w.dataOffset + i * 2) / 32768;
    sumsq += s * s;
  }
  return { ...w, bytes, rms: samples ? Math.sqrt(sumsq / samples) : 0 };
}

// RMS (full scale 1.0) of the described samples of channel 0, over the
// loudest second: whether the tone made it into the file.
export function loudestSecondRms(path) {
  const w = readWavHeader(path);
  const bytes = readFileSync(path).subarray(w.dataOffset, w.dataOffset + w.dataSize);
  const frames = Math.floor(bytes.length / w.blockAlign);
  let best = 0;
  for (let start = 0; start + w.rate <= frames || start === 0; start += Math.max(1, Math.floor(w.rate / 4))) {
    const end = Math.min(frames, start + w.rate);
    let sum = 0;
    for (let f = start; f < end; f++) {
      const v = bytes.readInt16LE(f * w.blockAlign) / 32768;
      sum += v * v;
    }
    best = Math.max(best, end > start ? Math.sqrt(sum / (end - start)) : 0);
    if (end >= frames) break;
  }
  return best;
}

// Mono 16-bit PCM bytes as samples of full scale 1.0.
export function samplesOf(bytes) {
  const out = new Float64Array(bytes.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = bytes.readInt16LE(i * 2) / 32767;
  return out;
}

function rms(x, from, to) {
  let s = 0;
  for (let i = from; i < to; i++) s += x[i] * x[i];
  return to > from ? Math.sqrt(s / (to - from)) : 0;
}

// The longest run of 10 ms windows that all carry sound.
export function loudSpan(x, rate, threshold) {
  const win = rate / 100;
  let best = [0, 0];
  let from = 0;
  let inside = false;
  for (let i = 0; i + win <= x.length; i += win) {
    const loud = rms(x, i, i + win) > threshold;
    if (loud && !inside) [from, inside] = [i, true];
    if (!loud && inside) {
      inside = false;
      if (i - from > best[1] - best[0]) best = [from, i];
    }
  }
  const end = Math.floor(x.length / win) * win;
  if (inside && end - from > best[1] - best[0]) best = [from, end];
  return best;
}

// The amplitude at `freq` over 20 ms windows, at the given quantile: a gap a
// busy machine leaves in the stream only lowers the window it falls in.
export function toneAmplitude(x, freq, rate, from, to, quantile = 0.5) {
  const win = rate / 50;
  const amps = [];
  for (let i = from; i + win <= to; i += win) {
    let re = 0;
    let im = 0;
    for (let k = i; k < i + win; k++) {
      const w = (2 * Math.PI * freq * k) / rate;
      re += x[k] * Math.cos(w);
      im += x[k] * Math.sin(w);
    }
    amps.push((2 * Math.hypot(re, im)) / win);
  }
  if (amps.length === 0) return 0;
  amps.sort((a, b) => a - b);
  return amps[Math.floor(quantile * (amps.length - 1))];
}
