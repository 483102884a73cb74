// A server page's use of the interface, checked by `tsc --noEmit` in
// scripts/test so that the declarations stay usable and true to the names.
import type { Velna } from "../velna";

async function main(velna: Velna.Api): Promise<void> {
  const version: string = await velna.invoke("app.getVersion");
  const bundle: "bin" | "deb" = await velna.invoke("app.getBundleType");
  await velna.emit("velna://update-tray", { unread: 3, status: "online" });
  await velna.emit("velna://open-task", { taskId: 42 });
  const unlisten = await velna.listen("tray:status-changed", (e) => {
    const status: "online" | "busy" = e.payload;
    console.log(status);
  });
  await unlisten();

  const monitor = await velna.invoke("window.currentMonitor");
  if (monitor) console.log(monitor.workArea.size.width, monitor.scaleFactor);
  const theme: "light" | "dark" = await velna.invoke("window.theme");
  const folder: string = await velna.invoke("path.resolveDirectory", { directory: "downloads" });
  const joined: string = await velna.invoke("path.join", { paths: [folder, "a.txt"] });

  await velna.invoke("notification.createChannel", { id: "messages", name: "Messages", importance: "high" });
  await velna.subscribe("notification.registerListener", {}, "notification.removeListener", (e) => {
    if ("action" in e.payload && e.payload.action === "reply") console.log("reply to", e.payload.id);
  });
  const id: number = await velna.invoke("notification.show", {
    title: "Marie Dupont", body: "Bonjour", channelId: "messages", actions: [{ id: "reply", title: "Répondre" }],
  });
  await velna.invoke("notification.removeActive", { ids: [id] });

  const release = await velna.invoke("updater.check");
  if (release) {
    const progress = velna.channel((e) => console.log(e.event, e.payload));
    await velna.invoke("updater.download", { channel: progress.id });
    progress.close();
  }

  // A status icon of the page's own, with a menu; both go with the page.
  const clicks = velna.channel((e) => {
    const click = e.payload as { id: number };
    console.log(e.event, click.id);
  });
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const icon: number = await velna.invoke("image.fromBytes", { bytes: png });
  const size = await velna.invoke("image.size", { image: icon });
  const open = await velna.invoke("menu.newItem", { text: "_Open", accelerator: "<Control>o", icon });
  const menu = await velna.invoke("menu.new", { items: [open], channel: clicks.id });
  await velna.invoke("menu.append", { menu, items: [await velna.invoke("menu.newItem", { kind: "separator" })] });
  const tray = await velna.invoke("tray.new", { id: "presence", icon, tooltip: "Online", menu, channel: clicks.id });
  await velna.invoke("tray.setShowMenuOnLeftClick", { tray, onLeftClick: false });
  await velna.invoke("menu.popup", { menu });
  await velna.invoke("resources.close", { id: tray });
  console.log(version, bundle, theme, joined, size.width);
}

if (window.velna) void main(window.velna);
