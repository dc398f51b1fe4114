import { errorText } from '../logic/errors';
import { Store } from './store';

export interface Banner {
  title: string;
  detail: string;
}

export type DialogPhase = 'pending' | 'success' | 'error';

export interface Dialog {
  phase: DialogPhase;
  title: string;
  detail: string;
}

export interface OperationTexts {
  pendingTitle: string;
  pendingText: string;
  successTitle: string;
  successText: string;
}

export interface OperationState {
  banner: Banner | null;
  dialog: Dialog | null;
}

/** The modal dialog that reports each user operation, and the error banner. */
export class Operations extends Store<OperationState> {
  constructor() {
    super({ banner: null, dialog: null });
  }

  showBanner(title: string, detail: string): void {
    this.patch({ banner: { title, detail } });
  }

  clearBanner(): void {
    if (this.getState().banner !== null) this.patch({ banner: null });
  }

  /**
   * Clears the banner, shows the dialog pending while `action` runs, then its success or, on
   * any failure, "{pending title} failed" with the error text.
   */
  async run(texts: OperationTexts, action: () => Promise<void>): Promise<void> {
    this.replace({ banner: null, dialog: { phase: 'pending', title: texts.pendingTitle, detail: texts.pendingText } });
    try {
      await action();
      this.patch({ dialog: { phase: 'success', title: texts.successTitle, detail: texts.successText } });
    } catch (error) {
      this.patch({ dialog: { phase: 'error', title: `${texts.pendingTitle} failed`, detail: errorText(error) } });
    }
  }

  /** Closes the dialog unless its operation is still running. */
  close(): void {
    const { dialog } = this.getState();
    if (dialog && dialog.phase !== 'pending') this.patch({ dialog: null });
  }
}
