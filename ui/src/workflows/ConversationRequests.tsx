// The question or permission request a workflow's conversation (or one of its
// sub-conversations) waits on, answered through the conversation store: shown by the run
// panel for a running run and by the creator for its own conversation.
import { useRuntimeStore } from '../agents/runtimeStore';
import { PermissionCard, QuestionCard } from '../live/composer/RequestCards';

export function ConversationRequests({ sessionId }: { sessionId: string | null }) {
  const sessions = useRuntimeStore((s) => s.sessions);
  const mine = (id: string) => !!sessionId && (id === sessionId || sessions.some((c) => c.id === id && c.parentId === sessionId));
  const question = useRuntimeStore((s) => Object.values(s.questions).find((q) => mine(q.sessionId)));
  const permission = useRuntimeStore((s) => Object.values(s.permissions).find((p) => mine(p.sessionId)));
  if (question) {
    return (
      <QuestionCard
        request={question}
        onAnswer={(id, answers) => void useRuntimeStore.getState().answerQuestion(id, answers)}
        onSkip={(id) => void useRuntimeStore.getState().rejectQuestion(id)}
      />
    );
  }
  return permission ? <PermissionCard request={permission} onReply={(id, reply) => void useRuntimeStore.getState().replyPermission(id, reply)} /> : null;
}
