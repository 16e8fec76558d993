// Inline line icons (24 x 24 view box, strokes in the current text colour) and the brand mark.
import type { ReactNode } from "react";

export interface IconProps {
  size?: number;
  className?: string;
}

function LineIcon({ size, className, children }: IconProps & { size: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      className={className}
    >
      {children}
    </svg>
  );
}

export function MicrophoneIcon({ size = 18, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0" />
      <path d="M12 17.5V20" />
      <path d="M8.5 20.5h7" />
    </LineIcon>
  );
}

export function HistoryIcon({ size = 18, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M3.5 12a8.5 8.5 0 1 0 2.6-6.1" />
      <path d="M3.5 4v4.5H8" />
      <path d="M12 7.5V12l3 2" />
    </LineIcon>
  );
}

export function SettingsIcon({ size = 18, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M10.3 3.2h3.4l.5 2.4a6.8 6.8 0 0 1 1.7 1l2.3-.8 1.7 2.9-1.8 1.6a6.9 6.9 0 0 1 0 2l1.8 1.6-1.7 2.9-2.3-.8a6.8 6.8 0 0 1-1.7 1l-.5 2.4h-3.4l-.5-2.4a6.8 6.8 0 0 1-1.7-1l-2.3.8-1.7-2.9 1.8-1.6a6.9 6.9 0 0 1 0-2L3.9 8.7l1.7-2.9 2.3.8a6.8 6.8 0 0 1 1.7-1z" />
      <circle cx="12" cy="12" r="2.6" />
    </LineIcon>
  );
}

export function ShieldIcon({ size = 18, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M12 3l7 2.8v5.4c0 4.4-2.9 8-7 9.8-4.1-1.8-7-5.4-7-9.8V5.8z" />
      <path d="M8.8 12.2l2.2 2.2 4.2-4.4" />
    </LineIcon>
  );
}

export function CloseIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M6 6l12 12" />
      <path d="M18 6L6 18" />
    </LineIcon>
  );
}

export function ChevronLeftIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M15 5l-7 7 7 7" />
    </LineIcon>
  );
}

export function ChevronRightIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M9 5l7 7-7 7" />
    </LineIcon>
  );
}

export function LightningIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M13 2.5L5 13.5h6l-1 8 8-11h-6z" />
    </LineIcon>
  );
}

export function ClipboardIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <rect x="5" y="4.5" width="14" height="16.5" rx="2" />
      <rect x="9" y="2.5" width="6" height="4" rx="1.2" />
      <path d="M8.5 11.5h7" />
      <path d="M8.5 15.5h5" />
    </LineIcon>
  );
}

export function BarChartIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <path d="M3.5 20.5h17" />
      <path d="M7 17V12" />
      <path d="M12 17V6" />
      <path d="M17 17v-8" />
    </LineIcon>
  );
}

export function NotAllowedIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M6 6l12 12" />
    </LineIcon>
  );
}

export function ClockIcon({ size = 16, className }: IconProps) {
  return (
    <LineIcon size={size} className={className}>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 7.5V12l3 2" />
    </LineIcon>
  );
}

/** Two outward chevrons around a three-bar level meter; the middle bar in the accent colour. */
export function BrandMark({ size = 22, className }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 64 64"
      fill="none"
      aria-hidden="true"
      focusable="false"
      className={className}
    >
      <g stroke="currentColor" strokeWidth={6} strokeLinecap="round" strokeLinejoin="round">
        <path d="M19 7L5 32l14 25" />
        <path d="M45 7l14 25-14 25" />
      </g>
      <g strokeWidth={5} strokeLinecap="round">
        <path d="M24 28v8" stroke="currentColor" />
        <path d="M32 22v20" style={{ stroke: "var(--accent)" }} />
        <path d="M40 28v8" stroke="currentColor" />
      </g>
    </svg>
  );
}
