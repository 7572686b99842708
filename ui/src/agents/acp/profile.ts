// The per-conversation settings an account agent of Claude Code runs with. This build runs
// on Linux, where the agent has no filesystem sandbox to offer: shell commands are asked
// for instead, and the account's own credentials are the only ones the agent may use.

export const CLAUDE_CODE_INITIAL_MODE = 'default';

export function claudeCodeMeta(): Record<string, unknown> {
  return {
    claudeCode: {
      options: {
        allowDangerouslySkipPermissions: false,
        settingSources: [],
        settings: {
          permissions: { ask: ['Bash', 'PowerShell'] },
          apiKeyHelper: '',
          env: {
            ANTHROPIC_API_KEY: '',
            ANTHROPIC_AUTH_TOKEN: '',
            ANTHROPIC_PROFILE: '',
            CLAUDE_CODE_OAUTH_TOKEN: '',
            ANTHROPIC_BASE_URL: 'https://api.anthropic.com',
            CLAUDE_CODE_USE_BEDROCK: '0',
            CLAUDE_CODE_USE_VERTEX: '0',
            CLAUDE_CODE_USE_FOUNDRY: '0',
          },
        },
      },
    },
  };
}

// Nested objects merge key by key, the second side winning.
export function mergeMeta(base: Record<string, unknown>, over: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = { ...base };
  for (const [k, v] of Object.entries(over)) {
    const b = out[k];
    out[k] =
      b && v && typeof b === 'object' && typeof v === 'object' && !Array.isArray(b) && !Array.isArray(v)
        ? mergeMeta(b as Record<string, unknown>, v as Record<string, unknown>)
        : v;
  }
  return out;
}
