import { fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it, vi } from "vitest";
import { DeveloperOptions, type DeveloperOptionsProps } from "./DeveloperOptions";

const field = () => screen.getByLabelText("Murvo backend URL") as HTMLInputElement;

describe("DeveloperOptions", () => {
  it("keeps input that arrives before its effects have run, and takes an address set elsewhere", () => {
    const onBackendUrlChange = vi.fn();
    const props: DeveloperOptionsProps = {
      backendUrl: "http://127.0.0.1:1",
      sessionToken: "",
      recording: false,
      onBackendUrlChange,
      onSessionTokenChange: () => {},
    };
    // an earlier sibling's effect runs first: the field is cleared before the options' own effects
    function EarlyInput() {
      useEffect(() => {
        const input = field();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "");
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }, []);
      return null;
    }
    const view = render(
      <>
        <EarlyInput />
        <DeveloperOptions {...props} />
      </>,
    );
    expect(field().value).toBe("");
    fireEvent.change(field(), { target: { value: "http://127.0.0.1:1/?x=1" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onBackendUrlChange).toHaveBeenLastCalledWith("http://127.0.0.1:1/?x=1");

    view.rerender(
      <>
        <EarlyInput />
        <DeveloperOptions {...props} backendUrl="http://127.0.0.1:2" />
      </>,
    );
    expect(field().value).toBe("http://127.0.0.1:2");
    fireEvent.change(field(), { target: { value: "http://127.0.0.1:23" } });
    fireEvent.blur(field());
    expect(onBackendUrlChange).toHaveBeenLastCalledWith("http://127.0.0.1:23");
  });
});
