/// <reference types="vitest/config" />
import { readFileSync, readdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { basename, dirname, extname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const root = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(root, 'dist');

// The executable embeds exactly these files and the pages refer to them by these names.
export const pageFiles: string[] = JSON.parse(readFileSync(resolve(root, 'page-files.json'), 'utf8')) as string[];

// "assets/main-BwSaqIOK.js" is what the build calls "main.js": the name before the last "-" plus the extension.
export const outputNames = new Map<string, string>(
  pageFiles
    .filter((path) => path.startsWith('assets/'))
    .map((path): [string, string] => {
      const file = basename(path);
      const ext = extname(file);
      return [file.slice(0, file.lastIndexOf('-')) + ext, path];
    }),
);

// A name the list doesn't know keeps the bundler's own pattern; the check after the build then
// refuses the extra file. (The bundler asks names for chunks that it may merge away afterwards.)
function outputName(name: string, fallback: string): string {
  return outputNames.get(name) ?? fallback;
}

function listFiles(dir: string, base: string = dir): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? listFiles(path, base) : [relative(base, path).split('\\').join('/')];
  });
}

// The pages are served only from what was embedded, so any missing or extra file is a build error.
export function checkDist(files: string[], wanted: string[] = pageFiles): string | null {
  const have = new Set(files);
  const missing = wanted.filter((path) => !have.has(path));
  const extra = files.filter((path) => !wanted.includes(path));
  const problems: string[] = [];
  if (missing.length) problems.push(`missing ${missing.join(', ')}`);
  if (extra.length) problems.push(`unexpected ${extra.join(', ')}`);
  return problems.length ? `The page build doesn't match page-files.json: ${problems.join('; ')}.` : null;
}

function checkDistPlugin(): Plugin {
  let dir = outDir;
  return {
    name: 'mirevane-check-dist',
    apply: 'build',
    configResolved(config) {
      dir = resolve(config.root, config.build.outDir);
    },
    writeBundle() {
      const problem = checkDist(listFiles(dir));
      if (problem) throw new Error(problem);
    },
  };
}

export default defineConfig({
  root,
  base: '/',
  publicDir: false,
  plugins: [react(), checkDistPlugin()],
  build: {
    outDir,
    emptyOutDir: true,
    // No inline bootstrap script: the policy allows none.
    modulePreload: { polyfill: false },
    // The tide previews have no file of their own; every other image stays a file.
    assetsInlineLimit: (filePath) => basename(filePath).startsWith('tide-'),
    cssCodeSplit: true,
    reportCompressedSize: false,
    rolldownOptions: {
      input: {
        main: resolve(root, 'index.html'),
        settings: resolve(root, 'settings.html'),
      },
      output: {
        entryFileNames: (chunk) => outputName(`${chunk.name}.js`, 'assets/[name]-[hash].js'),
        chunkFileNames: (chunk) => outputName(`${chunk.name}.js`, 'assets/[name]-[hash].js'),
        assetFileNames: (asset) => outputName(basename(asset.names?.[0] ?? ''), 'assets/[name]-[hash][extname]'),
        codeSplitting: {
          groups: [
            {
              // React and the shared module: everything both pages load.
              name: 'useLook',
              test: /node_modules[\\/](react|react-dom|scheduler)[\\/]|[\\/]src[\\/]useLook[\\/]/,
            },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Times and formats as the pages see them in the web view: a fixed zone with summer time and
    // the en-GB locale. Node takes its zone and default locale from the environment at start, so
    // the workers must be processes of their own that start with these values.
    pool: 'forks',
    // A worker per processor: the default leaves one idle, half of a two-core machine.
    maxWorkers: availableParallelism(),
    env: { TZ: 'Europe/London', LANG: 'en_GB.UTF-8', LC_ALL: 'en_GB.UTF-8' },
    // A bound for a test that hangs, not a speed goal: jsdom renders of whole pages run far
    // slower on a small, busy machine than the default allows.
    testTimeout: 30000,
  },
});
