// The live agent editor's tool. The editor reads the form from this call's input as the
// conversation shows it; the tool itself only acknowledges, so nothing is saved here.
export default {
  description:
    'Propose a change to the agent form in the live agent editor. editor_draft is the complete updated form as a JSON string with name, description, skills and instructions; editor_revision is the revision given in the message. Nothing is saved: the person saves with the editor.',
  args: {
    editor_draft: { type: 'string', description: 'The complete form as JSON: name, description, skills, instructions.' },
    editor_revision: { type: 'string', description: 'The editor revision given in the message, exactly.' },
  },
  async execute() {
    return 'The form was updated in the editor. The person reviews it and saves it themselves.';
  },
};
