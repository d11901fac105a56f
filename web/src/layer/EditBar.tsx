interface Props {
  busy: boolean;
  failed: boolean;
  onCancel: () => void;
  onDone: () => void;
}

export function EditBar({ busy, failed, onCancel, onDone }: Props) {
  return (
    <div className="edit-bar">
      <span className={failed ? 'edit-status tone-crit' : 'edit-status'}>{failed ? 'Didn’t go through' : 'Editing layout'}</span>
      <span className="edit-divider" aria-hidden="true" />
      <button type="button" className="edit-cancel" disabled={busy} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="edit-done" disabled={busy} onClick={onDone}>
        Done
      </button>
    </div>
  );
}
