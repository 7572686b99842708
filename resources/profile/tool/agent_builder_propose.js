// Marks the drafts under agent-builder/ as ready for review. The conversation then shows the
// proposal card, which reads and installs the drafts through the application; this tool only
// acknowledges, so nothing is installed by the agent.
export default {
  description:
    'Offer the drafts written under agent-builder/ for review. The person sees them with an Install button in this conversation; nothing is installed until they click it.',
  args: {},
  async execute() {
    return 'The drafts are shown to the person for review. Nothing is installed until they click Install.';
  },
};
