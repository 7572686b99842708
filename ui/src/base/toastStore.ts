// Short notices at the bottom of the window. Errors are also remembered for the help
// context, which reports the last few to the help agent.
import { create } from 'zustand';
import { errorText } from '../bridge/errors';

export const TOAST_LIFETIME_MS = 3500;
export const RECENT_ERRORS_MAX = 5;

export interface Toast {
  id: number;
  tone: 'success' | 'error';
  message: string;
}

interface ToastState {
  toasts: Toast[];
  recentErrors: { message: string; at: number }[];
  push(tone: Toast['tone'], message: string): number;
  dismiss(id: number): void;
}

let nextId = 1;

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  recentErrors: [],
  push(tone, message) {
    const id = nextId++;
    set({ toasts: [...get().toasts, { id, tone, message }] });
    if (tone === 'error') {
      set({ recentErrors: [...get().recentErrors, { message, at: Date.now() }].slice(-RECENT_ERRORS_MAX) });
    }
    setTimeout(() => get().dismiss(id), TOAST_LIFETIME_MS);
    return id;
  },
  dismiss(id) {
    set({ toasts: get().toasts.filter((t) => t.id !== id) });
  },
}));

// Any thrown value is accepted: a backend sentence, an Error or a cloud error object.
export const toast = {
  success: (message: string) => useToastStore.getState().push('success', message),
  error: (error: unknown) => useToastStore.getState().push('error', errorText(error)),
};
