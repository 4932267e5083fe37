// A Material Symbols icon, drawn by ligature from its name.
export function Icon({ name, size = 24, color, style }: { name: string; size?: number; color?: string; style?: Record<string, string | number> }) {
  return (
    <span
      class="material-symbols-outlined"
      aria-hidden="true"
      style={{ fontSize: `${size}px`, color, ...style }}
    >
      {name}
    </span>
  );
}
