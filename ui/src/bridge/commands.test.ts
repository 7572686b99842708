// The command map against its contract: for every wrapper, the command it calls, the
// exact argument object (keys sent as null versus left out), and what it does outside
// the desktop shell. Also checks every command name against the backend's table.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../test/fakeWindow';
import contract from './commandContract.json';
import { jupyterStatus } from '../test/answers';

type Commands = typeof import('./commands');
type Outside = { value: unknown } | { nothing: true } | { throws: string } | { none: true };

const NOT_DESKTOP = 'not running in the desktop app';
const throwsDefault = { throws: NOT_DESKTOP };

// [wrapper call, command, arguments as sent (undefined = no argument object), outside]
const TABLE: [string, (c: Commands) => Promise<unknown>, string, unknown, Outside][] = [
  ['getCliShimStatus', (c) => c.getCliShimStatus(), 'cli_shim_status', undefined, { value: null }],
  ['appVersion', (c) => c.appVersion(), 'plugin:app|version', undefined, { none: true }],
  ['quamorUpdateCheck', (c) => c.quamorUpdateCheck(), 'quamor_update_check', undefined, { none: true }],
  ['releaseResource', (c) => c.releaseResource(3), 'plugin:resources|close', { rid: 3 }, { none: true }],
  ['restartApp', (c) => c.restartApp(), 'plugin:process|restart', undefined, { none: true }],
  ['installCliShim', (c) => c.installCliShim(), 'install_cli_shim', undefined, { value: null }],
  ['getComputerUseStatus', (c) => c.getComputerUseStatus(), 'computer_use_status', undefined, { value: null }],
  ['openComputerUsePermissions()', (c) => c.openComputerUsePermissions(), 'open_computer_use_permissions', { permission: null }, { nothing: true }],
  [
    'openComputerUsePermissions(s)',
    (c) => c.openComputerUsePermissions('screenshots'),
    'open_computer_use_permissions',
    { permission: 'screenshots' },
    { nothing: true },
  ],
  ['detectTools', (c) => c.detectTools(), 'detect_tools', undefined, { value: [] }],
  ['systemResources', (c) => c.systemResources(), 'system_resources', undefined, { value: null }],
  [
    'downloadConnectorLogo',
    (c) => c.downloadConnectorLogo('https://cdn.vendor.com/l.png'),
    'download_connector_logo',
    { url: 'https://cdn.vendor.com/l.png' },
    throwsDefault,
  ],
  ['installExample', (c) => c.installExample('climate-trends', '/w'), 'install_example', { name: 'climate-trends', directory: '/w' }, throwsDefault],
  ['startRuntime', (c) => c.startRuntime(), 'start_runtime', undefined, { value: null }],
  ['restartRuntime', (c) => c.restartRuntime(), 'restart_runtime', undefined, { value: null }],
  ['runtimeStartedAt', (c) => c.runtimeStartedAt(), 'runtime_started_at', undefined, { value: 0 }],
  ['runtimeFailure', (c) => c.runtimeFailure(), 'runtime_failure', undefined, { value: null }],
  ['takeConfigQuarantineNotice', (c) => c.takeConfigQuarantineNotice(), 'take_config_quarantine_notice', undefined, { value: null }],
  ['runtimePassword', (c) => c.runtimePassword(), 'runtime_password', undefined, { value: null }],
  ['workspacePath', (c) => c.workspacePath(), 'workspace_path', undefined, { value: null }],
  ['workspaceBase', (c) => c.workspaceBase(), 'workspace_base', undefined, { value: null }],
  ['setWorkspace', (c) => c.setWorkspace('/w'), 'set_workspace', { path: '/w' }, throwsDefault],
  ['newDatedWorkspace default', (c) => c.newDatedWorkspace('n'), 'new_dated_workspace', { name: 'n', activate: true }, throwsDefault],
  ['newDatedWorkspace false', (c) => c.newDatedWorkspace('n', false), 'new_dated_workspace', { name: 'n', activate: false }, throwsDefault],
  ['markSession', (c) => c.markSession('s1'), 'mark_session', { sessionId: 's1' }, { nothing: true }],
  ['pickFolder', (c) => c.pickFolder(), 'pick_folder', undefined, { value: null }],
  [
    'writeExportFile',
    (c) => c.writeExportFile('/d', 'n', 'x'),
    'write_export_file',
    { directory: '/d', name: 'n', contents: 'x' },
    { throws: 'Exporting needs the desktop app' },
  ],
  [
    'writeHandoff',
    (c) => c.writeHandoff('/d', 'n', 'x'),
    'write_handoff',
    { directory: '/d', name: 'n', contents: 'x' },
    { throws: 'Continuing with another agent needs the desktop app' },
  ],
  ['readMemory global', (c) => c.readMemory('global'), 'read_memory', { scope: 'global', directory: null }, { value: '' }],
  ['readMemory project', (c) => c.readMemory('project', '/p'), 'read_memory', { scope: 'project', directory: '/p' }, { value: '' }],
  ['writeMemory global', (c) => c.writeMemory('global', undefined, 't'), 'write_memory', { scope: 'global', directory: null, text: 't' }, { nothing: true }],
  ['appendMemory global', (c) => c.appendMemory('global', null, 't'), 'append_memory', { scope: 'global', directory: null, text: 't' }, { nothing: true }],
  ['getProxySetting', (c) => c.getProxySetting(), 'get_proxy_setting', undefined, { value: null }],
  ['setProxySetting', (c) => c.setProxySetting('custom', 'http://p:1'), 'set_proxy_setting', { mode: 'custom', url: 'http://p:1' }, { nothing: true }],
  ['getMirrorSetting', (c) => c.getMirrorSetting(), 'get_mirror_setting', undefined, { value: null }],
  ['setMirrorSetting trims', (c) => c.setMirrorSetting(' https://m ', ''), 'set_mirror_setting', { pypi: 'https://m', python: '' }, { nothing: true }],
  ['logDebug', (c) => c.logDebug('m'), 'log_debug', { message: 'm' }, { nothing: true }],
  ['addFilesToWorkspace', (c) => c.addFilesToWorkspace('/d'), 'add_files_to_workspace', { directory: '/d' }, { value: [] }],
  ['addTextToWorkspace no dir', (c) => c.addTextToWorkspace('a.txt', 'x'), 'add_text_to_workspace', { filename: 'a.txt', content: 'x' }, throwsDefault],
  [
    'addTextToWorkspace dir',
    (c) => c.addTextToWorkspace('a.txt', 'x', '/d'),
    'add_text_to_workspace',
    { filename: 'a.txt', content: 'x', directory: '/d' },
    throwsDefault,
  ],
  [
    'addBinaryToWorkspace',
    (c) => c.addBinaryToWorkspace('a.bin', 'AA==', '/d'),
    'add_binary_to_workspace',
    { filename: 'a.bin', base64: 'AA==', directory: '/d' },
    throwsDefault,
  ],
  ['addPathsToWorkspace', (c) => c.addPathsToWorkspace(['/a'], '/d'), 'add_paths_to_workspace', { paths: ['/a'], directory: '/d' }, { value: [] }],
  ['discardWorkspaceFile', (c) => c.discardWorkspaceFile('a', '/d'), 'discard_workspace_file', { name: 'a', directory: '/d' }, { nothing: true }],
  ['importOpenCodeLogin', (c) => c.importOpenCodeLogin(), 'import_opencode_login', undefined, { value: false }],
  ['getApprovalMode', (c) => c.getApprovalMode(), 'get_approval_mode', undefined, { value: 'approve' }],
  ['setApprovalMode', (c) => c.setApprovalMode('ask'), 'set_approval_mode', { mode: 'ask' }, { nothing: true }],
  ['getMemoryEnabled', (c) => c.getMemoryEnabled(), 'get_memory_enabled', undefined, { value: false }],
  ['setMemoryEnabled', (c) => c.setMemoryEnabled(true), 'set_memory_enabled', { enabled: true }, { nothing: true }],
  ['getAgentModels', (c) => c.getAgentModels(), 'get_agent_models', undefined, { value: {} }],
  ['setAgentModel', (c) => c.setAgentModel('a', 'm'), 'set_agent_model', { agent: 'a', model: 'm' }, { nothing: true }],
  ['getAgentVariants', (c) => c.getAgentVariants(), 'get_agent_variants', undefined, { value: {} }],
  ['setAgentVariant', (c) => c.setAgentVariant('a', 'v'), 'set_agent_variant', { agent: 'a', variant: 'v' }, { nothing: true }],
  ['removeConfigEntry', (c) => c.removeConfigEntry('mcp', 'k'), 'remove_config_entry', { section: 'mcp', key: 'k' }, throwsDefault],
  ['detectUserBrowser', (c) => c.detectUserBrowser(), 'detect_user_browser', undefined, { value: null }],
  ['agentBrowserBin', (c) => c.agentBrowserBin(), 'agent_browser_bin', undefined, throwsDefault],
  ['browserMcpBin', (c) => c.browserMcpBin(), 'browser_mcp_bin', undefined, throwsDefault],
  ['agentBrowserProfiles', (c) => c.agentBrowserProfiles(), 'agent_browser_profiles', undefined, { value: [] }],
  ['closeAgentBrowser', (c) => c.closeAgentBrowser(), 'close_agent_browser', undefined, { nothing: true }],
  ['detectChrome', (c) => c.detectChrome(), 'detect_chrome', undefined, { value: null }],
  ['setupBrowserChrome', (c) => c.setupBrowserChrome(), 'setup_browser_chrome', undefined, throwsDefault],
  ['listProjects', (c) => c.listProjects(), 'list_projects', undefined, { value: [] }],
  ['createProject', (c) => c.createProject('B'), 'create_project', { name: 'B' }, throwsDefault],
  ['importProject', (c) => c.importProject('/p', 'in-place'), 'import_project', { path: '/p', mode: 'in-place' }, throwsDefault],
  ['renameProject', (c) => c.renameProject('i', 'n'), 'rename_project', { id: 'i', name: 'n' }, throwsDefault],
  ['clearProjectMoves', (c) => c.clearProjectMoves('i', ['/a']), 'clear_project_moves', { id: 'i', done: ['/a'] }, throwsDefault],
  ['openProjectFolder', (c) => c.openProjectFolder('i'), 'open_project_folder', { id: 'i' }, throwsDefault],
  ['setProjectPinned', (c) => c.setProjectPinned('i', true), 'set_project_pinned', { id: 'i', pinned: true }, throwsDefault],
  ['setProjectIcon', (c) => c.setProjectIcon('i', '🧪'), 'set_project_icon', { id: 'i', icon: '🧪' }, throwsDefault],
  ['copyProtocolToBiome', (c) => c.copyProtocolToBiome('a', 'f', 'b'), 'copy_protocol', { from: 'a', folder: 'f', to: 'b' }, throwsDefault],
  ['quamorWebDownload', (c) => c.quamorWebDownload('w'), 'quamor_web_download', { workspaceId: 'w' }, { none: true }],
  ['quamorWebDownloadCancel', (c) => c.quamorWebDownloadCancel('w'), 'quamor_web_download_cancel', { workspaceId: 'w' }, { nothing: true }],
  ['listWorkflowFiles', (c) => c.listWorkflowFiles(), 'workflows_list', undefined, throwsDefault],
  ['saveWorkflowFile', (c) => c.saveWorkflowFile('w', '{}'), 'workflow_save', { id: 'w', json: '{}' }, throwsDefault],
  ['deleteWorkflowFolder', (c) => c.deleteWorkflowFolder('w'), 'workflow_delete', { id: 'w' }, throwsDefault],
  ['workflowAgentsFolder', (c) => c.workflowAgentsFolder('w'), 'workflow_dir', { id: 'w' }, throwsDefault],
  ['listWorkflowRunFiles default limit', (c) => c.listWorkflowRunFiles('w'), 'workflow_runs', { id: 'w', limit: 20 }, throwsDefault],
  ['readWorkflowRunFile', (c) => c.readWorkflowRunFile('w', 'r'), 'workflow_run', { id: 'w', runId: 'r' }, { value: null }],
  ['conversationWorkflowRunFiles', (c) => c.conversationWorkflowRunFiles('s'), 'workflow_conversation_runs', { sessionId: 's' }, { value: [] }],
  ['saveWorkflowRunFile', (c) => c.saveWorkflowRunFile('w', 'r', '{}'), 'workflow_save_run', { id: 'w', runId: 'r', json: '{}' }, throwsDefault],
  ['pickWorkflowInput', (c) => c.pickWorkflowInput('w', 'r'), 'workflow_pick_input', { id: 'w', runId: 'r' }, throwsDefault],
  ['workflowFromNotebook', (c) => c.workflowFromNotebook('/n.ipynb'), 'workflow_from_notebook', { path: '/n.ipynb' }, { none: true }],
  ['commitWorkspaceSnapshot', (c) => c.commitWorkspaceSnapshot('m'), 'commit_workspace_snapshot', { message: 'm' }, { value: false }],
  ['getGatewayStatus', (c) => c.getGatewayStatus(), 'gateway_status', undefined, { value: null }],
  [
    'setGatewayConfig no port',
    (c) => c.setGatewayConfig(true, false, 'auto'),
    'set_gateway_config',
    { enabled: true, lan: false, mode: 'auto', port: null },
    { value: null },
  ],
  [
    'setGatewayConfig port',
    (c) => c.setGatewayConfig(true, true, 'fixed', 8080),
    'set_gateway_config',
    { enabled: true, lan: true, mode: 'fixed', port: 8080 },
    { value: null },
  ],
  ['regenerateGatewayToken', (c) => c.regenerateGatewayToken(), 'regenerate_gateway_token', undefined, { value: null }],
  ['acpServerScript', (c) => c.acpServerScript(), 'acp_server_script', undefined, { value: null }],
  ['jupyterStatus', (c) => c.jupyterStatus(), 'jupyter_status', undefined, { value: null }],
  ['setupJupyter', (c) => c.setupJupyter(), 'setup_jupyter', undefined, throwsDefault],
  ['pythonInterpreter', (c) => c.pythonInterpreter(), 'python_interpreter', undefined, { value: null }],
  ['setPythonPath', (c) => c.setPythonPath('/py'), 'set_python_path', { path: '/py' }, throwsDefault],
  ['setupScienceMcp', (c) => c.setupScienceMcp('pkg'), 'setup_science_mcp', { package: 'pkg' }, throwsDefault],
  ['setupElabftw', (c) => c.setupElabftw('https://e', 'k'), 'setup_elabftw', { instanceUrl: 'https://e', apiKey: 'k' }, { none: true }],
  ['listSshHosts', (c) => c.listSshHosts(), 'list_ssh_hosts', undefined, { value: [] }],
  ['computeMachines', (c) => c.computeMachines(), 'compute_machines', undefined, { value: [] }],
  ['addComputeMachine label null', (c) => c.addComputeMachine('h'), 'add_compute_machine', { host: 'h', label: null }, throwsDefault],
  ['removeComputeMachine', (c) => c.removeComputeMachine('h'), 'remove_compute_machine', { host: 'h' }, throwsDefault],
  ['computeProbe', (c) => c.computeProbe('h'), 'compute_probe', { host: 'h' }, throwsDefault],
  ['computeJobs', (c) => c.computeJobs('h'), 'compute_jobs', { host: 'h' }, { value: [] }],
  ['computeCancel', (c) => c.computeCancel('h', '7'), 'compute_cancel', { host: 'h', jobId: '7' }, throwsDefault],
  ['sshSharingSupported', (c) => c.sshSharingSupported(), 'ssh_sharing_supported', undefined, { value: false }],
  ['sshSessions', (c) => c.sshSessions(), 'ssh_sessions', undefined, { value: [] }],
  ['sshConnect', (c) => c.sshConnect('h'), 'ssh_connect', { host: 'h' }, throwsDefault],
  ['sshAnswer', (c) => c.sshAnswer('h', 's'), 'ssh_answer', { host: 'h', secret: 's' }, throwsDefault],
  ['sshDisconnect', (c) => c.sshDisconnect('h'), 'ssh_disconnect', { host: 'h' }, { nothing: true }],
  ['modalStatus', (c) => c.modalStatus(), 'modal_status', undefined, { value: null }],
  [
    'probeEndpointModels no key',
    (c) => c.probeEndpointModels('https://x', '', 'openai'),
    'probe_endpoint_models',
    { baseUrl: 'https://x', kind: 'openai' },
    { value: [] },
  ],
  [
    'probeEndpointModels key',
    (c) => c.probeEndpointModels('https://x', 'k', 'anthropic'),
    'probe_endpoint_models',
    { baseUrl: 'https://x', apiKey: 'k', kind: 'anthropic' },
    { value: [] },
  ],
  ['zenServedModelIds', (c) => c.zenServedModelIds(), 'zen_models', undefined, { value: [] }],
  ['installSkillMarkdown', (c) => c.installSkillMarkdown('t'), 'install_skill_markdown', { text: 't' }, throwsDefault],
  ['readSkillMarkdown', (c) => c.readSkillMarkdown('l'), 'read_skill_markdown', { location: 'l' }, throwsDefault],
  ['saveSkillMarkdown', (c) => c.saveSkillMarkdown('l', 'c'), 'save_skill_markdown', { location: 'l', content: 'c' }, throwsDefault],
  ['workspaceSkillNames', (c) => c.workspaceSkillNames(), 'workspace_skill_names', undefined, { value: [] }],
  ['adoptWorkspaceSkills', (c) => c.adoptWorkspaceSkills(['a']), 'adopt_workspace_skills', { known: ['a'] }, { value: [] }],
  ['listAgentMascots', (c) => c.listAgentMascots(), 'list_agent_mascots', undefined, { value: {} }],
  ['getUserAgent', (c) => c.getUserAgent('a'), 'get_user_agent', { name: 'a' }, throwsDefault],
  [
    'saveUserAgent new',
    (c) => c.saveUserAgent({ name: 'a', description: '', skills: [], instructions: '' }),
    'save_user_agent',
    { agent: { name: 'a', description: '', skills: [], instructions: '' }, previous: null },
    throwsDefault,
  ],
  ['deleteUserAgent', (c) => c.deleteUserAgent('a'), 'delete_user_agent', { name: 'a' }, throwsDefault],
  ['builderProposal', (c) => c.builderProposal('/d'), 'builder_proposal', { dir: '/d' }, throwsDefault],
  ['installBuilderProposal', (c) => c.installBuilderProposal('/d', 'f'), 'install_builder_proposal', { dir: '/d', fingerprint: 'f' }, throwsDefault],
  ['quamorStatus', (c) => c.quamorStatus(), 'quamor_status', undefined, { value: null }],
  ['quamorRefreshAccount', (c) => c.quamorRefreshAccount(), 'quamor_refresh_account', undefined, { value: null }],
  ['quamorSetCloudEnabled', (c) => c.quamorSetCloudEnabled(false), 'quamor_set_cloud_enabled', { enabled: false }, { none: true }],
  ['quamorDeviceStart', (c) => c.quamorDeviceStart(), 'quamor_device_start', undefined, { none: true }],
  ['quamorDevicePoll', (c) => c.quamorDevicePoll('d'), 'quamor_device_poll', { deviceCode: 'd' }, { none: true }],
  ['quamorSignOut', (c) => c.quamorSignOut(), 'quamor_sign_out', undefined, { nothing: true }],
  ['quamorLabProjects', (c) => c.quamorLabProjects(), 'quamor_lab_projects', undefined, { none: true }],
  ['quamorSetLabProject clear', (c) => c.quamorSetLabProject('s'), 'quamor_set_lab_project', { sessionId: 's', projectId: null }, { none: true }],
  ['quamorLabUsage', (c) => c.quamorLabUsage(), 'quamor_lab_usage', undefined, { none: true }],
  ['quamorVoiceStatus no room', (c) => c.quamorVoiceStatus(), 'quamor_voice_status', {}, { value: { available: false, generation: null } }],
  [
    'quamorVoiceStatus room',
    (c) => c.quamorVoiceStatus(undefined, 'r1'),
    'quamor_voice_status',
    { room: 'r1' },
    { value: { available: false, generation: null } },
  ],
  ['quamorVoiceSession', (c) => c.quamorVoiceSession(), 'quamor_voice_session', undefined, { throws: 'Voice requires the Quamor app or its web client.' }],
  ['quamorSweepPrepare', (c) => c.quamorSweepPrepare('q'), 'quamor_sweep_prepare', { question: 'q', projectId: null, model: null }, { none: true }],
  [
    'quamorSweepStart',
    (c) => c.quamorSweepStart('w', undefined, ['p']),
    'quamor_sweep_start',
    { sweepId: 'w', criterion: null, pageIds: ['p'] },
    { none: true },
  ],
  ['quamorSweepStatus', (c) => c.quamorSweepStatus('w'), 'quamor_sweep_status', { sweepId: 'w' }, { none: true }],
  ['quamorSweepCompute', (c) => c.quamorSweepCompute('w', ['k1', 'k1', '']), 'quamor_sweep_compute', { sweepId: 'w', keep: ['k1', 'k1', ''] }, { none: true }],
  ['quamorSweepCancel', (c) => c.quamorSweepCancel('w'), 'quamor_sweep_cancel', { sweepId: 'w' }, { none: true }],
  ['quamorVevevo', (c) => c.quamorVevevo('p'), 'quamor_vevevo', { projectId: 'p' }, { none: true }],
  ['biomeRequest', (c) => c.biomeRequest('i', { action: 'members' }), 'biome_request', { id: 'i', request: { action: 'members' } }, { none: true }],
  ['syncBiomes', (c) => c.syncBiomes(), 'sync_biomes', undefined, { none: true }],
  ['biomeCloudStatus', (c) => c.biomeCloudStatus('i'), 'biome_cloud_status', { id: 'i' }, throwsDefault],
  ['deleteBiome', (c) => c.deleteBiome('i'), 'delete_biome', { id: 'i' }, throwsDefault],
  ['removeBiomeCopy', (c) => c.removeBiomeCopy('i'), 'remove_biome_copy', { id: 'i' }, throwsDefault],
  ['biomeRemovals', (c) => c.biomeRemovals(), 'biome_removals', undefined, { none: true }],
  ['finishBiomeRemoval', (c) => c.finishBiomeRemoval('i'), 'finish_biome_removal', { id: 'i' }, { none: true }],
  ['biomeCloudConsent', (c) => c.biomeCloudConsent(), 'biome_cloud_consent', undefined, { none: true }],
  ['grantBiomeCloudConsent', (c) => c.grantBiomeCloudConsent(), 'grant_biome_cloud_consent', undefined, { none: true }],
  ['forgetElabftw', (c) => c.forgetElabftw('c'), 'forget_elabftw', { credentialId: 'c' }, { none: true }],
  ['biomeSources', (c) => c.biomeSources('p'), 'biome_sources', { projectId: 'p' }, { none: true }],
  [
    'changeBiomeSource',
    (c) => c.changeBiomeSource('p', { kind: 'service', service: 'gmail', name: 'Mail' }, false),
    'change_biome_source',
    { projectId: 'p', source: { kind: 'service', service: 'gmail', name: 'Mail' }, add: false },
    { none: true },
  ],
  ['browseSource top', (c) => c.browseSource(null, null, null), 'browse_source', { source: null, folder: null, page: null }, { none: true }],
  [
    'browseSource page',
    (c) => c.browseSource({ kind: 'service', service: 'gmail', name: 'Mail' }, 'f', 'p2'),
    'browse_source',
    { source: { kind: 'service', service: 'gmail', name: 'Mail' }, folder: 'f', page: 'p2' },
    { none: true },
  ],
  ['googleStatus', (c) => c.googleStatus(), 'google_status', undefined, { none: true }],
  ['googleConnect', (c) => c.googleConnect(), 'google_connect', undefined, { none: true }],
  ['googleDisconnect', (c) => c.googleDisconnect(), 'google_disconnect', undefined, { none: true }],
  ['agentUsage', (c) => c.agentUsage({ todayStartMs: 1, weekStartMs: 0 }), 'agent_usage', { todayStartMs: 1, weekStartMs: 0 }, { none: true }],
  ['agentAccounts', (c) => c.agentAccounts('claude'), 'agent_accounts', { kind: 'claude' }, { throws: 'Agent accounts need the desktop app' }],
  ['agentAdapterInstall', (c) => c.agentAdapterInstall('codex'), 'agent_adapter_install', { kind: 'codex' }, throwsDefault],
  ['agentAccountCatalogCwd', (c) => c.agentAccountCatalogCwd('cli-codex~a'), 'agent_account_catalog_cwd', { agentId: 'cli-codex~a' }, throwsDefault],
  ['agentAccountLogin', (c) => c.agentAccountLogin('claude', null), 'agent_account_login', { kind: 'claude', accountId: null }, throwsDefault],
  ['agentAccountLoginCancel', (c) => c.agentAccountLoginCancel('l1'), 'agent_account_login_cancel', { loginId: 'l1' }, throwsDefault],
  ['agentAccountDisconnect', (c) => c.agentAccountDisconnect('codex', 'a'), 'agent_account_disconnect', { kind: 'codex', id: 'a' }, throwsDefault],
  ['planUsage', (c) => c.planUsage(), 'plan_usage', undefined, { none: true }],
  ['systemNotify', (c) => c.systemNotify('T', 'B'), 'plugin:notification|notify', { options: { title: 'T', body: 'B' } }, { nothing: true }],
  ['readOpencodeConfig', (c) => c.readOpencodeConfig(), 'read_opencode_config', undefined, { value: {} }],
  [
    'patchOpencodeConfig',
    (c) => c.patchOpencodeConfig({ model: 'p/m' }),
    'patch_opencode_config',
    { patch: { model: 'p/m' } },
    { throws: 'Settings are not writable here' },
  ],
  [
    'acpStart',
    (c) => c.acpStart('a', 'bin', ['acp']),
    'acp_start',
    { agentId: 'a', command: 'bin', args: ['acp'], attachOnly: false },
    { throws: 'Outside agents need the desktop app' },
  ],
  [
    'acpSend',
    (c) => c.acpSend('a', '9f86d081884c7d659a2feaa0c55ad015', 'c', '{}'),
    'acp_send',
    { agentId: 'a', generation: '9f86d081884c7d659a2feaa0c55ad015', clientId: 'c', line: '{}', context: {} },
    throwsDefault,
  ],
  [
    'acpStop',
    (c) => c.acpStop('a', '9f86d081884c7d659a2feaa0c55ad015', 'c'),
    'acp_stop',
    { agentId: 'a', generation: '9f86d081884c7d659a2feaa0c55ad015', clientId: 'c' },
    throwsDefault,
  ],
  ['acpRunning', (c) => c.acpRunning(), 'acp_running', undefined, { value: [] }],
  ['acpTurns', (c) => c.acpTurns(), 'acp_turns', undefined, { value: [] }],
  ['acpForgetTurn', (c) => c.acpForgetTurn('a', 's'), 'acp_forget_turn', { agentId: 'a', sessionId: 's' }, throwsDefault],
  [
    'prepareAcpTools',
    (c) => c.prepareAcpTools({ key: 'k', directory: '/d', skills: [], allowLab: false }),
    'prepare_acp_tools',
    { key: 'k', directory: '/d', skills: [], allowLab: false },
    throwsDefault,
  ],
  ['revokeAcpTools', (c) => c.revokeAcpTools('k'), 'revoke_acp_tools', { key: 'k' }, throwsDefault],
  [
    'instructionQueue',
    (c) => c.instructionQueue({ type: 'snapshot' }),
    'instruction_queue',
    { request: { type: 'snapshot' } },
    { throws: 'Instruction queue needs a Quamor host' },
  ],
  [
    'recordRun',
    (c) =>
      c.recordRun({ command: 'python a.py', log: '', startedAt: 1, endedAt: 2, status: 'ok', surface: 'local', sessionId: 's', model: null, directory: '/d' }),
    'record_run',
    { command: 'python a.py', log: '', startedAt: 1, endedAt: 2, status: 'ok', surface: 'local', sessionId: 's', model: null, directory: '/d' },
    throwsDefault,
  ],
  [
    'recordProvenance',
    (c) => c.recordProvenance({ path: 'a', tool: 'write', content: 'x', diff: null, log: 'l', sessionId: 's', model: null, directory: null }),
    'record_provenance',
    { path: 'a', tool: 'write', content: 'x', diff: null, log: 'l', sessionId: 's', model: null, directory: null },
    throwsDefault,
  ],
  ['kernelReset', (c) => c.kernelReset(), 'kernel_reset', { language: 'python', notebook: null, root: null }, { nothing: true }],
  ['cloudHistoryList', (c) => c.cloudHistoryList(), 'cloud_history_list', undefined, { value: [] }],
  ['cloudHistoryPull', (c) => c.cloudHistoryPull('s'), 'cloud_history_pull', { sessionId: 's' }, throwsDefault],
  ['cloudHistoryPush', (c) => c.cloudHistoryPush('s', null), 'cloud_history_push', { sessionId: 's', previousHash: null }, throwsDefault],
  ['cloudHistoryForget', (c) => c.cloudHistoryForget('s'), 'cloud_history_forget', { sessionId: 's' }, throwsDefault],
  ['agentTranscript', (c) => c.agentTranscript({ action: 'list' }), 'agent_transcript', { request: { action: 'list' } }, throwsDefault],
  ['syncCheckDir', (c) => c.syncCheckDir('/m'), 'sync_check_dir', { dir: '/m' }, { value: null }],
  ['syncListMirror', (c) => c.syncListMirror('/m'), 'sync_list_mirror', { dir: '/m' }, { value: [] }],
  ['syncExportSession', (c) => c.syncExportSession('/m', 's', 'h'), 'sync_export_session', { dir: '/m', sessionId: 's', previousHash: 'h' }, throwsDefault],
  ['syncImportSession', (c) => c.syncImportSession('/m', 's'), 'sync_import_session', { dir: '/m', sessionId: 's' }, throwsDefault],
  // Files, previews, notebooks and runs.
  ['readArtifact', (c) => c.readArtifact('a.csv'), 'read_artifact', { path: 'a.csv' }, { value: null }],
  ['readArtifact base', (c) => c.readArtifact('a.csv', 'base'), 'read_artifact', { path: 'a.csv', root: 'base' }, { value: null }],
  ['readDetachedArtifact', (c) => c.readDetachedArtifact('/w', 'a.csv'), 'read_detached_artifact', { directory: '/w', path: 'a.csv' }, { value: null }],
  [
    'writeWorkspaceFile',
    (c) => c.writeWorkspaceFile('a.txt', 'x', 'base'),
    'write_workspace_file',
    { path: 'a.txt', content: 'x', root: 'base' },
    throwsDefault,
  ],
  ['writeWorkspaceBytes', (c) => c.writeWorkspaceBytes('a.bin', 'AA=='), 'write_workspace_bytes', { path: 'a.bin', base64: 'AA==' }, throwsDefault],
  ['listDir', (c) => c.listDir('sub', 'workspace', '/s'), 'list_dir', { rel: 'sub', root: 'workspace', dir: '/s' }, throwsDefault],
  ['listNotebooks', (c) => c.listNotebooks(), 'list_notebooks', { root: 'base' }, { value: [] }],
  ['openPath', (c) => c.openPath('o.csv', 'workspace'), 'open_path', { path: 'o.csv', root: 'workspace' }, throwsDefault],
  ['revealPath', (c) => c.revealPath('o.csv', 'base'), 'reveal_path', { path: 'o.csv', root: 'base' }, throwsDefault],
  ['absolutePath', (c) => c.absolutePath('.', 'base'), 'absolute_path', { path: '.', root: 'base' }, throwsDefault],
  ['probeLargeFile', (c) => c.probeLargeFile('big.csv'), 'probe_large_file', { path: 'big.csv', root: null }, throwsDefault],
  ['previewUrl', (c) => c.previewUrl('a.png'), 'preview_url', { path: 'a.png', root: null }, { value: null }],
  ['previewDetachedUrl', (c) => c.previewDetachedUrl('/w', 'a.png'), 'preview_detached_url', { directory: '/w', path: 'a.png' }, { value: null }],
  ['listProvenance', (c) => c.listProvenance('a.py'), 'list_provenance', { path: 'a.py' }, throwsDefault],
  ['readEnvLockfile', (c) => c.readEnvLockfile('h'), 'read_env_lockfile', { hash: 'h' }, throwsDefault],
  [
    'kernelExecute',
    (c) => c.kernelExecute('1', 'r', 'n.ipynb', 'base'),
    'kernel_execute',
    { code: '1', language: 'r', notebook: 'n.ipynb', root: 'base' },
    { value: null },
  ],
  [
    'kernelExecuteForRun',
    (c) => c.kernelExecuteForRun('1', 'python', null, { token: 't', workflowId: 'w', runId: 'r', inputFile: 'runs/r/a.csv' }),
    'kernel_execute',
    { code: '1', language: 'python', notebook: null, root: 'base', workflowRun: { token: 't', workflowId: 'w', runId: 'r', inputFile: 'runs/r/a.csv' } },
    { value: null },
  ],
  [
    'kernelResetForRun',
    (c) => c.kernelResetForRun('r', 'n.ipynb', 't'),
    'kernel_reset',
    { language: 'r', notebook: 'n.ipynb', root: 'base', workflowRun: 't' },
    { nothing: true },
  ],
  ['queryRunsCmd', (c) => c.queryRunsCmd({ search: '', limit: 50 }), 'query_runs_cmd', { query: { search: '', limit: 50 } }, throwsDefault],
  ['listRuns', (c) => c.listRuns(), 'list_runs', undefined, { value: [] }],
  ['readRunLog', (c) => c.readRunLog('h'), 'read_run_log', { hash: 'h' }, { value: null }],
  [
    'queryArtifactsCmd',
    (c) => c.queryArtifactsCmd({ search: 's', offset: 0, limit: 50 }),
    'query_artifacts_cmd',
    { query: { search: 's', offset: 0, limit: 50 } },
    throwsDefault,
  ],
  ['artifactVersionsCmd', (c) => c.artifactVersionsCmd('/w', 'a'), 'artifact_versions_cmd', { workspace: '/w', path: 'a' }, throwsDefault],
  [
    'artifactSnapshotPathCmd',
    (c) => c.artifactSnapshotPathCmd('/w', 'a', 2),
    'artifact_snapshot_path_cmd',
    { workspace: '/w', path: 'a', version: 2 },
    throwsDefault,
  ],
  ['artifactCompareCmd', (c) => c.artifactCompareCmd('/w', 'a', 2), 'artifact_compare_cmd', { workspace: '/w', path: 'a', version: 2 }, throwsDefault],
  ['artifactHistoryCmd', (c) => c.artifactHistoryCmd('/w', 'a'), 'artifact_history_cmd', { workspace: '/w', path: 'a' }, throwsDefault],
  ['artifactEnvLockfileCmd', (c) => c.artifactEnvLockfileCmd('/w', 'h'), 'artifact_env_lockfile_cmd', { workspace: '/w', hash: 'h' }, throwsDefault],
  ['terminalOpen no folder', (c) => c.terminalOpen('p1', null, 80, 24), 'terminal_open', { id: 'p1', cwd: null, cols: 80, rows: 24 }, { nothing: true }],
  ['terminalEventNames', (c) => c.terminalEventNames('p1'), 'terminal_event_names', { id: 'p1' }, { value: null }],
  ['terminalWrite', (c) => c.terminalWrite('p1', 'ls\n'), 'terminal_write', { id: 'p1', data: 'ls\n' }, { nothing: true }],
  ['terminalResize', (c) => c.terminalResize('p1', 100, 30), 'terminal_resize', { id: 'p1', cols: 100, rows: 30 }, { nothing: true }],
  ['terminalClose', (c) => c.terminalClose('p1'), 'terminal_close', { id: 'p1' }, { nothing: true }],
  ['terminalProbe', (c) => c.terminalProbe(), 'terminal_probe', undefined, { value: {} }],
  ['terminalEnvPrune', (c) => c.terminalEnvPrune(['p1']), 'terminal_env_prune', { open: ['p1'] }, { nothing: true }],
  ['locateLocalPath', (c) => c.locateLocalPath('a.csv', null), 'locate_local_path', { path: 'a.csv', cwd: null }, { value: null }],
  ['revealPath', (c) => c.revealPath('/w', null), 'reveal_path', { path: '/w', root: null }, throwsDefault],
];

// Answers that let wrappers with their own checks of the answer complete.
const ANSWERS: Record<string, unknown> = {
  workflows_list: [],
  workflow_runs: [],
  quamor_knowledge_route: { mode: 'classic' },
};

afterEach(() => uninstallWindow());

describe('in the desktop shell', () => {
  test.each(TABLE)('%s sends its exact arguments', async (_name, run, cmd, args) => {
    const host = installWindow({ desktop: true });
    for (const [k, v] of Object.entries(ANSWERS)) host.answers.set(k, () => v);
    const commands: Commands = await import('./commands');
    await run(commands);
    expect(host.calls).toHaveLength(1);
    expect(host.calls[0].cmd).toBe(cmd);
    // toStrictEqual tells a key holding undefined or null from a key left out.
    expect(host.calls[0].args).toStrictEqual(args);
  });
});

describe('outside the desktop shell', () => {
  test.each(TABLE)('%s behaves as marked', async (_name, run, _cmd, _args, outside) => {
    installWindow();
    const commands: Commands = await import('./commands');
    if ('value' in outside) {
      await expect(run(commands)).resolves.toStrictEqual(outside.value);
    } else if ('nothing' in outside) {
      await expect(run(commands)).resolves.toBeUndefined();
    } else if ('throws' in outside) {
      await expect(run(commands)).rejects.toThrow(outside.throws);
    } else {
      // No guard: the call is attempted and rejects because there is no shell.
      await expect(run(commands)).rejects.toThrow(NOT_DESKTOP);
    }
  });
});

// The backend's command entries, wherever in its command folder they are written, and the
// shell's plugin commands that pages are granted ("plugin:<name>|<command>").
// The command table as the executable describes it (commandContract.json).
function backendCommands(): Set<string> {
  return new Set(Object.keys(contract));
}

function grantedPluginCommands(): Set<string> {
  const acl = readFileSync(new URL('../../../apps/desktop/shell/acl.cpp', import.meta.url), 'utf8');
  const granted = new Set<string>();
  for (const grant of acl.matchAll(/\{"([a-z-]+)",\s*\{([^{}]*)\}\}/g)) {
    for (const command of grant[2].matchAll(/"([a-z_]+)"/g)) granted.add(`plugin:${grant[1]}|${command[1]}`);
  }
  return granted;
}

test('every command the map calls exists in the backend command table', () => {
  const known = backendCommands();
  expect(known.size).toBeGreaterThan(200);
  const granted = grantedPluginCommands();
  expect(granted.has('plugin:window|set_theme')).toBe(true);
  const called = [...new Set([...TABLE.map((row) => row[2]), 'quamor_update_install'])];
  const missing = called.filter((cmd) => !(cmd.startsWith('plugin:') ? granted : known).has(cmd));
  expect(missing).toEqual([]);
});

describe('wrappers with logic of their own', () => {
  test.each([
    ['full', 'full'],
    ['ask', 'ask'],
    ['approve', 'approve'],
    ['custom', 'approve'],
    ['', 'approve'],
  ])('getApprovalMode reads %j as %s', async (answer, expected) => {
    const host = installWindow({ desktop: true });
    host.answers.set('get_approval_mode', () => answer);
    const { getApprovalMode } = await import('./commands');
    await expect(getApprovalMode()).resolves.toBe(expected);
  });

  test('quamorKnowledgeRoute accepts only the two routes', async () => {
    const host = installWindow({ desktop: true });
    const { quamorKnowledgeRoute } = await import('./commands');
    host.answers.set('quamor_knowledge_route', () => ({ mode: 'exhaustive' }));
    await expect(quamorKnowledgeRoute('q')).resolves.toBe('exhaustive');
    expect(host.calls[0].args).toStrictEqual({ question: 'q', model: null });
    host.answers.set('quamor_knowledge_route', () => ({ mode: 'deep' }));
    await expect(quamorKnowledgeRoute('q', 'm')).rejects.toThrow('Invalid search route.');
  });

  test('workspacePath and detectChrome turn a failure into null, profiles into []', async () => {
    const host = installWindow({ desktop: true });
    for (const cmd of ['workspace_path', 'detect_chrome', 'agent_browser_profiles', 'modal_status']) {
      host.answers.set(cmd, () => Promise.reject('The command failed.'));
    }
    const c = await import('./commands');
    await expect(c.workspacePath()).resolves.toBeNull();
    await expect(c.detectChrome()).resolves.toBeNull();
    await expect(c.agentBrowserProfiles()).resolves.toEqual([]);
    await expect(c.modalStatus()).resolves.toBeNull();
  });

  test('other wrappers hand the backend error through unchanged', async () => {
    const host = installWindow({ desktop: true });
    const cloudError = { message: 'Signed out.', code: 'signed_out', status: 401 };
    host.answers.set('quamor_lab_usage', () => Promise.reject(cloudError));
    host.answers.set('set_workspace', () => Promise.reject('The folder does not exist.'));
    const c = await import('./commands');
    await expect(c.quamorLabUsage()).rejects.toBe(cloudError);
    await expect(c.setWorkspace('/x')).rejects.toBe('The folder does not exist.');
  });

  test('writeMemory announces the change on the window only after success', async () => {
    const host = installWindow({ desktop: true });
    const { writeMemory } = await import('./commands');
    let heard = 0;
    window.addEventListener('memory-written', () => heard++);
    await writeMemory('global', null, 'x');
    expect(heard).toBe(1);
    host.answers.set('write_memory', () => Promise.reject('Disk full.'));
    await expect(writeMemory('global', null, 'y')).rejects.toBe('Disk full.');
    expect(heard).toBe(1);
  });

  test('workflow lists keep only valid entries, sorted by name, and a read checks the id', async () => {
    const host = installWindow({ desktop: true });
    const wf = (id: string, name: string) => JSON.stringify({ version: 1, id, name, nodes: [], edges: [] });
    const noBoxes = JSON.stringify({ version: 1, id: 'c', name: 'Gamma', steps: [] });
    host.answers.set('workflows_list', () => [wf('b', 'Beta'), 'not json', JSON.stringify({ id: 'x' }), noBoxes, wf('a', 'Alpha')]);
    host.answers.set('workflow_read', () => wf('other', 'Other'));
    const run = (o: object) => JSON.stringify({ version: 1, id: 'r', workflowId: 'w', status: 'done', steps: [], ...o });
    host.answers.set('workflow_runs', () => [run({}), run({ version: 2 }), run({ steps: null }), '{']);
    const c = await import('./commands');
    expect((await c.listWorkflowFiles()).map((t) => JSON.parse(t).name)).toEqual(['Alpha', 'Beta']);
    await expect(c.readWorkflowFile('mine')).rejects.toThrow('mine: not a workflow of this folder');
    expect(await c.listWorkflowRunFiles('w')).toHaveLength(1);
  });

  test('startJupyter requires url, token and the tool command', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('start_jupyter', () => jupyterStatus({ running: true, url: 'http://127.0.0.1:8888', token: 't' }));
    const c = await import('./commands');
    await expect(c.startJupyter()).rejects.toThrow('setup finished incomplete');
  });

  test('quamorUpdateInstall hands the channel to the shell and closes it, also after a failure', async () => {
    const host = installWindow({ desktop: true });
    const opened: { onmessage: (m: unknown) => void; closed: boolean }[] = [];
    window.__vexa!.channel = (onmessage = () => {}) => {
      const id = String(opened.length);
      const channel = { id, onmessage, closed: false, toJSON: () => `__CHANNEL__:${id}`, close() {} };
      channel.close = () => void (channel.closed = true);
      opened.push(channel);
      return channel;
    };
    const heard: unknown[] = [];
    host.answers.set('quamor_update_install', (args) => {
      expect(opened[0].closed).toBe(false);
      (args as { onEvent: { onmessage: (m: unknown) => void } }).onEvent.onmessage({ event: 'Started' });
      return null;
    });
    const { quamorUpdateInstall } = await import('./commands');
    await quamorUpdateInstall(4, (m) => heard.push(m));
    expect(host.calls[0]).toMatchObject({ cmd: 'quamor_update_install', args: { rid: 4, onEvent: opened[0] } });
    expect(heard).toEqual([{ event: 'Started' }]);
    expect(opened[0].closed).toBe(true);
    host.answers.set('quamor_update_install', () => Promise.reject('The signature does not match.'));
    await expect(quamorUpdateInstall(5, () => {})).rejects.toBe('The signature does not match.');
    expect(opened[1].closed).toBe(true);
  });

  test('quamorUpdateInstall outside the shell opens no channel and rejects', async () => {
    installWindow();
    const { quamorUpdateInstall } = await import('./commands');
    await expect(quamorUpdateInstall(1, () => {})).rejects.toThrow(NOT_DESKTOP);
  });

  test('quamorVoiceStatus refuses an aborted signal before calling', async () => {
    const host = installWindow({ desktop: true });
    const { quamorVoiceStatus } = await import('./commands');
    const controller = new AbortController();
    controller.abort(new Error('stopped'));
    await expect(quamorVoiceStatus(controller.signal)).rejects.toThrow('stopped');
    expect(host.calls).toHaveLength(0);
  });
});
