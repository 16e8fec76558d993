// The account's registered devices; an empty list still shows this device.
import type { DeviceRecord } from "../backend/authClient";

export function deviceDate(iso: string): string {
  const date = new Date(iso);
  if (!iso || Number.isNaN(date.getTime())) return "date unavailable";
  return date.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
}

export function DevicesList({
  devices,
  fallbackCurrentDevice,
}: {
  devices: readonly DeviceRecord[];
  fallbackCurrentDevice: { name: string; platform: string } | null;
}) {
  return (
    <section className="devices-list">
      <h3 className="devices-list__heading">Devices</h3>
      <ul aria-label="Registered devices" className="devices-list__items">
        {devices.length === 0
          ? fallbackCurrentDevice && (
              <li className="devices-list__item">
                <strong>{fallbackCurrentDevice.name}</strong>
                <span className="muted">{`${fallbackCurrentDevice.platform} · this device · Added date unavailable`}</span>
              </li>
            )
          : devices.map((device) => (
              <li key={device.id} className="devices-list__item">
                <strong>{device.name}</strong>
                <span className="muted">
                  {`Added ${deviceDate(device.createdAt)} · ${device.platform}${device.current ? " · this device" : ""}${
                    device.revokedAt ? " · access revoked" : ""
                  }`}
                </span>
              </li>
            ))}
      </ul>
    </section>
  );
}
