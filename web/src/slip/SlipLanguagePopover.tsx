// The spoken-language picker inside the slip: a trigger and a list box driven by the keyboard.
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { spokenLanguageOptions } from "./slipModel";

export interface SlipLanguagePopoverProps {
  value: string;
  disabled?: boolean;
  onChange: (code: string) => void;
  onOpenSettings: () => void;
}

type FrameKind = "open" | "refocus";

export function SlipLanguagePopover({ value, disabled = false, onChange, onOpenSettings }: SlipLanguagePopoverProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const switchRef = useRef<HTMLSpanElement>(null);
  const optionRefs = useRef<Array<HTMLButtonElement | null>>([]);
  const frames = useRef<Partial<Record<FrameKind, number>>>({});
  const listId = useId();

  const current = spokenLanguageOptions.find((o) => o.code === value) ?? spokenLanguageOptions[0];

  // a newer move of the same kind replaces a pending one
  const onNextFrame = useCallback((kind: FrameKind, fn: () => void) => {
    const pending = frames.current[kind];
    if (pending !== undefined) cancelAnimationFrame(pending);
    frames.current[kind] = requestAnimationFrame(() => {
      delete frames.current[kind];
      fn();
    });
  }, []);

  useEffect(
    () => () => {
      for (const handle of Object.values(frames.current)) if (handle !== undefined) cancelAnimationFrame(handle);
      frames.current = {};
    },
    [],
  );

  const focusOption = useCallback(
    (index: number) => {
      setActive(index);
      onNextFrame("open", () => optionRefs.current[index]?.focus());
    },
    [onNextFrame],
  );

  const openPopover = useCallback(() => {
    const index = Math.max(
      0,
      spokenLanguageOptions.findIndex((o) => o.code === value),
    );
    setOpen(true);
    focusOption(index);
  }, [value, focusOption]);

  const close = useCallback(
    (refocus: boolean) => {
      setOpen(false);
      if (refocus) onNextFrame("refocus", () => triggerRef.current?.focus());
    },
    [onNextFrame],
  );

  // a press outside the switch closes without moving the focus
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (switchRef.current && event.target instanceof Node && switchRef.current.contains(event.target)) return;
      setOpen(false);
    };
    window.addEventListener("pointerdown", onPointerDown, true);
    return () => window.removeEventListener("pointerdown", onPointerDown, true);
  }, [open]);

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (open) return;
    if (event.key === "ArrowDown" || event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      openPopover();
    }
  };

  const count = spokenLanguageOptions.length;
  const onListKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      case "ArrowDown":
        event.preventDefault();
        focusOption((active + 1) % count);
        break;
      case "ArrowUp":
        event.preventDefault();
        focusOption((active - 1 + count) % count);
        break;
      case "Home":
        event.preventDefault();
        focusOption(0);
        break;
      case "End":
        event.preventDefault();
        focusOption(count - 1);
        break;
      case "Tab":
        close(false);
        break;
    }
  };

  return (
    <span className="slip-lang" ref={switchRef}>
      <button
        ref={triggerRef}
        type="button"
        className="slip-lang__trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={disabled}
        onClick={() => (open ? close(false) : openPopover())}
        onKeyDown={onTriggerKeyDown}
      >
        <span lang={current.lang}>{current.label}</span>
        <svg className="slip-lang__chevron" width="10" height="10" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M6 9l6 6 6-6" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      </button>
      {open && (
        <>
          <span className="popover-clickaway" aria-hidden="true" />
          <div className="slip-lang__popover" onKeyDown={onListKeyDown}>
            <div id={listId} role="listbox" aria-label="Spoken language" className="slip-lang__list">
              {spokenLanguageOptions.map((option, index) => {
                const selected = option.code === value;
                return (
                  <button
                    key={option.code}
                    ref={(el) => {
                      optionRefs.current[index] = el;
                    }}
                    type="button"
                    role="option"
                    aria-selected={selected}
                    tabIndex={index === active ? 0 : -1}
                    className={`slip-lang__option${selected ? " is-selected" : ""}`}
                    onFocus={() => setActive(index)}
                    onClick={() => {
                      onChange(option.code);
                      close(true);
                    }}
                  >
                    <span lang={option.lang}>{option.label}</span>
                    {selected && (
                      <span className="slip-lang__tick" aria-hidden="true">
                        ✓
                      </span>
                    )}
                  </button>
                );
              })}
            </div>
            <hr className="slip-lang__separator" />
            <button
              type="button"
              className="slip-lang__settings"
              onClick={() => {
                close(false);
                onOpenSettings();
              }}
            >
              Language settings ›
            </button>
          </div>
        </>
      )}
    </span>
  );
}
