import { afterEach } from 'vitest';

// Unmount what a component test rendered; pure tests never load the testing library.
afterEach(async () => {
  if (typeof document !== 'undefined') {
    const { cleanup } = await import('@testing-library/react');
    cleanup();
  }
});
