// A table the agent produced: caption, header and rows, the last column (usually a file or
// an identifier) in monospace link colour.
import './threadCards.css';

export interface TableFields {
  caption?: unknown;
  columns?: unknown;
  rows?: unknown;
}

export function TableBlock({ block }: { block: TableFields }) {
  const columns = Array.isArray(block.columns) ? (block.columns as unknown[]) : [];
  const rows = Array.isArray(block.rows) ? (block.rows as unknown[]).filter(Array.isArray) : [];
  const lastOf = (cells: readonly unknown[]) => cells.length - 1;
  return (
    <table className="lc-table">
      {typeof block.caption === 'string' && <caption>{block.caption}</caption>}
      <thead>
        <tr>
          {columns.map((c, i) => (
            <th key={i}>{String(c)}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {(rows as unknown[][]).map((r, i) => (
          <tr key={i}>
            {r.map((cell, j) => (
              <td key={j} className={j === lastOf(r) ? 'lc-table-last' : undefined}>
                {String(cell ?? '')}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
