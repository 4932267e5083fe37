// A stand-in browser for the private desktop: a .desktop handler of http and
// https links that appends each URL it is given to a file.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function installUrlRecorder() {
  const home = process.env.HOME;
  const config = process.env.XDG_CONFIG_HOME ?? join(home, '.config');
  const data = process.env.XDG_DATA_HOME ?? join(home, '.local/share');
  const dir = join(process.env.TF_DESKTOP_ROOT ?? home, 'url-recorder');
  const log = join(dir, 'opened-urls.txt');
  mkdirSync(dir, { recursive: true });
  mkdirSync(join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });

  const script = join(dir, 'record-url');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(data, 'applications', 'tf-test-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Test Browser',
      `Exec=${script} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(config, 'mimeapps.list'),
    [
      '[Default Applications]',
      'x-scheme-handler/http=tf-test-browser.desktop',
      'x-scheme-handler/https=tf-test-browser.desktop',
      '',
    ].join('\n'),
  );
  return {
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}
