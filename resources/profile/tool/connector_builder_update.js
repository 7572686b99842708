// The connector dialog's tool. The dialog reads the proposed form from this call's input as
// the conversation shows it; the tool itself only acknowledges, so nothing is added here.
export default {
  description:
    'Propose a change to the connector form. editor_draft is the complete updated form as a JSON string (name, type, command, url, optional logoUrl); editor_revision is the revision given in the message. Nothing is added: the person adds the connector with the dialog.',
  args: {
    editor_draft: { type: 'string', description: 'The complete connector form as JSON: name, type, command, url and optionally logoUrl.' },
    editor_revision: { type: 'string', description: 'The connector revision given in the message, exactly.' },
  },
  async execute() {
    return 'The connector form was updated. The person reviews it and adds the connector themselves.';
  },
};
