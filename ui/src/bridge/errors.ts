// How a failed call becomes the text a person reads. The bridge hands errors through
// unchanged; screens use these three rules.

// Rule 1: a plain command error (a sentence) or a gateway error.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  if (error === undefined) return 'undefined';
  try {
    const text = JSON.stringify(error);
    return text === undefined ? String(error) : text;
  } catch {
    return String(error);
  }
}

export interface CloudError {
  message: string;
  code: string;
  status: number;
  scope?: string;
  ref?: string;
}

// Rule 2: a cloud error object, normalised; anything else becomes its text with the
// code "error" and no status.
export function toCloudError(error: unknown): CloudError {
  if (error && typeof error === 'object' && !(error instanceof Error)) {
    const raw = error as Record<string, unknown>;
    const out: CloudError = {
      message: typeof raw.message === 'string' ? raw.message : errorText(error),
      code: typeof raw.code === 'string' ? raw.code : 'error',
      status: typeof raw.status === 'number' ? raw.status : 0,
    };
    if (typeof raw.scope === 'string') out.scope = raw.scope;
    if (typeof raw.ref === 'string') out.ref = raw.ref;
    return out;
  }
  return { message: errorText(error), code: 'error', status: 0 };
}

// Rule 3: the short biome codes have texts of their own ("biome.errors.<code>" of the
// "session" namespace); any other message is shown unchanged.
export const BIOME_ERROR_CODES = ['signedOut', 'cloudOff', 'labCloudOff', 'otherAccount', 'notAdmin', 'notFound', 'lastWorkspace'] as const;

export function biomeErrorText(error: unknown, t: (key: `session:biome.errors.${(typeof BIOME_ERROR_CODES)[number]}`) => string): string {
  const message = errorText(error);
  const code = BIOME_ERROR_CODES.find((c) => c === message);
  return code ? t(`session:biome.errors.${code}`) : message;
}
