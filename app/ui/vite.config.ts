import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The window and zorv-web embed exactly three files under fixed names and serve them with a
// strict content-security policy, so the build must not split code, inline scripts or styles,
// or emit anything else (no favicon, fonts or images).
export default defineConfig({
  base: './',
  plugins: [react()],
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    target: 'es2022',
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/app.js',
        chunkFileNames: 'assets/app.js',
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'assets/app.css' : 'assets/[name][extname]'),
      },
    },
  },
  test: {
    // Component tests choose jsdom with a @vitest-environment comment; the rest runs in Node.
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
  },
});
