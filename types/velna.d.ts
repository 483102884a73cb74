// The page interface of VELNA Chat: window.velna, as the client installs it
// in the top frame of the pages of its windows. See docs/page-interface.md.

export {};

declare global {
  interface Window {
    readonly velna?: Velna.Api;
  }
}

export namespace Velna {
  /** What a listener or a channel is handed. */
  interface Delivery<P = unknown> {
    event: string;
    payload: P;
    /** The bus's id of this event. */
    id: number;
  }

  interface Channel {
    /** The key to pass as the "channel" argument. */
    readonly id: string;
    /** Forgets the handler on the page's side. */
    close(): void;
  }

  type Unlisten = () => Promise<null>;

  interface Api {
    invoke<K extends keyof Operations>(
      operation: K,
      ...args: {} extends Operations[K]["args"] ? [Operations[K]["args"]?] : [Operations[K]["args"]]
    ): Promise<Operations[K]["result"]>;
    emit<K extends keyof PageEvents>(name: K, payload?: PageEvents[K]): Promise<null>;
    emit(name: string, payload?: unknown): Promise<null>;
    emitTo(label: string, name: string, payload?: unknown): Promise<null>;
    listen<K extends keyof ProgramEvents>(name: K, handler: (e: Delivery<ProgramEvents[K]>) => void): Promise<Unlisten>;
    listen(name: string, handler: (e: Delivery) => void): Promise<Unlisten>;
    channel(handler: (e: Delivery) => void): Channel;
    subscribe(operation: "app.registerListener", args: {}, removeOperation: "app.removeListener",
              handler: (e: Delivery<AppEventPayload>) => void): Promise<Unlisten>;
    subscribe(operation: "notification.registerListener", args: {}, removeOperation: "notification.removeListener",
              handler: (e: Delivery<NotificationEventPayload>) => void): Promise<Unlisten>;
    subscribe(operation: keyof Operations, args: object, removeOperation: keyof Operations,
              handler: (e: Delivery) => void): Promise<Unlisten>;
  }

  // ---------------------------------------------------------------- events

  interface TrayUpdate { unread: number; status: string; }
  interface Enabled { enabled: boolean; }

  /** The 14 events the pages send to the program. */
  interface PageEvents {
    "velna://quit-app": unknown;
    "velna://update-tray": TrayUpdate;
    "velna://set-start-minimized": Enabled;
    "velna://set-close-to-tray": Enabled;
    "velna://set-autostart": Enabled;
    "velna://notify": unknown;
    "velna://notif-resize": { width: number; height: number };
    "velna://notif-empty": unknown;
    "velna://open-conversation": unknown;
    "velna://open-task": { taskId: number };
    "velna://open-order": { reference: string };
    "velna://shake": unknown;
    "velna://force-update": unknown;
    "velna://check-update": unknown;
  }

  /** The 7 events the program sends to the pages. */
  interface ProgramEvents {
    "velna://update-ready": string;
    "velna://update-result": "uptodate" | "downloading" | "error";
    "velna://idle-away": null;
    "velna://idle-active": null;
    "tray:status-changed": "online" | "busy";
    "tray:open-settings": null;
    "tray:open-profile": null;
  }

  type AppEventPayload = { args: string[] } | "light" | "dark";
  type NotificationEventPayload =
    | { id: number; action: string }
    | { id: number; reason: "expired" | "dismissed" | "closed" | "undefined" };
  type UpdateProgressPayload = { contentLength: number | null } | { received: number; contentLength: number | null } | null;

  // ------------------------------------------------------------ operations

  interface Point { x: number; y: number; }
  interface Size { width: number; height: number; }
  interface Monitor {
    name: string | null;
    position: Point;
    size: Size;
    workArea: { position: Point; size: Size };
    scaleFactor: number;
  }
  interface Action { id: string; title: string; }
  interface Notification {
    title: string;
    body?: string;
    icon?: string;
    tag?: string;
    id?: number;
    channelId?: string;
    actions?: Action[];
    actionTypeId?: string;
    schedule?: { at: number } | { in: number };
  }
  interface NotificationInfo {
    id: number; title: string; body: string; tag?: string; channelId?: string; schedule?: { at: number };
  }
  type Importance = "none" | "min" | "low" | "default" | "high";
  interface NotificationChannel {
    id: string; name: string; description?: string; importance?: Importance; category?: string;
  }
  interface Release { version: string; currentVersion: string; notes: string | null; pubDate: string | null; }
  type Directory =
    | "home" | "desktop" | "documents" | "downloads" | "pictures" | "music" | "videos"
    | "config" | "data" | "cache" | "state" | "runtime" | "temp"
    | "appConfig" | "appData" | "appCache" | "appLog";

  /** Bytes as standard base64 text, or an array of 0 to 255. */
  type Bytes = string | number[];
  /** An id of an image, menu, menu item or tray icon this document made. */
  type ResourceId = number;
  type MenuItemKind = "normal" | "check" | "separator" | "submenu";
  interface MenuItemOptions {
    kind?: MenuItemKind;
    /** Required but for separators; "_" marks the access key. */
    text?: string;
    enabled?: boolean;
    checked?: boolean;
    /** As GTK writes it, e.g. "<Control>q"; shown beside the text. */
    accelerator?: string;
    icon?: ResourceId;
    channel?: string;
  }
  interface MenuItemInfo {
    id: ResourceId;
    kind: MenuItemKind | "predefined";
    text: string;
    enabled: boolean;
    checked: boolean;
    accelerator: string | null;
    /** Submenus only. */
    items?: ResourceId[];
  }
  interface MenuClickPayload { id: ResourceId; checked: boolean; }
  interface TrayClickPayload {
    id: string;
    resource: ResourceId;
    button: "left" | "middle" | "right";
    kind: "click" | "double";
    position: Point;
  }
  interface TrayOptions {
    id: string;
    icon?: ResourceId;
    bytes?: Bytes;
    tooltip?: string;
    title?: string;
    menu?: ResourceId;
    visible?: boolean;
    menuOnLeftClick?: boolean;
    iconAsTemplate?: boolean;
    channel?: string;
  }
  type MenuArg = { menu: ResourceId };
  type ItemArg = { item: ResourceId };
  type TrayArg = { tray: ResourceId };

  type Op<A, R> = { args: A; result: R };
  type None = {};
  type WithChannel = { channel: string };

  interface Operations {
    "app.getName": Op<None, string>;
    "app.getVersion": Op<None, string>;
    "app.getIdentifier": Op<None, string>;
    "app.getBundleType": Op<None, "bin" | "deb">;
    "app.getShellVersion": Op<None, { shell: string; webkitgtk: string; gtk: string }>;
    "app.supportsMultipleWindows": Op<None, boolean>;
    "app.registerListener": Op<WithChannel, string>;
    "app.removeListener": Op<WithChannel, null>;

    "autostart.enable": Op<None, null>;
    "autostart.disable": Op<None, null>;
    "autostart.isEnabled": Op<None, boolean>;

    "event.emit": Op<{ event: string; payload?: unknown }, null>;
    "event.emitTo": Op<{ target: string; event: string; payload?: unknown }, null>;
    "event.listen": Op<{ event: string; channel: string }, string>;
    "event.unlisten": Op<WithChannel, null>;

    "image.new": Op<{ width: number; height: number; rgba: Bytes }, ResourceId>;
    "image.fromBytes": Op<{ bytes: Bytes }, ResourceId>;
    "image.rgba": Op<{ image: ResourceId }, { width: number; height: number; rgba: string }>;
    "image.size": Op<{ image: ResourceId }, Size>;

    "menu.new": Op<{ items?: ResourceId[]; channel?: string }, ResourceId>;
    "menu.newItem": Op<MenuItemOptions, ResourceId>;
    "menu.default": Op<{ channel?: string }, ResourceId>;
    "menu.insert": Op<MenuArg & { items: ResourceId[]; position: number }, null>;
    "menu.append": Op<MenuArg & { items: ResourceId[] }, null>;
    "menu.prepend": Op<MenuArg & { items: ResourceId[] }, null>;
    "menu.remove": Op<MenuArg & ItemArg, null>;
    "menu.items": Op<MenuArg, MenuItemInfo[]>;
    "menu.get": Op<MenuArg & ItemArg, MenuItemInfo | null>;
    "menu.popup": Op<MenuArg & Partial<Point>, null>;
    "menu.text": Op<ItemArg, string>;
    "menu.setText": Op<ItemArg & { text: string }, null>;
    "menu.isEnabled": Op<ItemArg, boolean>;
    "menu.setEnabled": Op<ItemArg & { enabled: boolean }, null>;
    "menu.isChecked": Op<ItemArg, boolean>;
    "menu.setChecked": Op<ItemArg & { checked: boolean }, null>;
    "menu.setIcon": Op<ItemArg & { icon?: ResourceId | null }, null>;
    "menu.setAccelerator": Op<ItemArg & { accelerator?: string | null }, null>;
    /** Accepted; this desktop shows no global or window menu bar. */
    "menu.setAsAppMenu": Op<MenuArg, null>;
    "menu.setAsWindowMenu": Op<MenuArg, null>;
    "menu.setAsWindowsMenu": Op<MenuArg, null>;
    "menu.setAsHelpMenu": Op<MenuArg, null>;

    "notification.show": Op<Notification, number>;
    "notification.batch": Op<{ notifications: Notification[] }, number[]>;
    "notification.cancel": Op<{ ids: number[] }, null>;
    "notification.cancelAll": Op<None, null>;
    "notification.pending": Op<None, NotificationInfo[]>;
    "notification.active": Op<None, NotificationInfo[]>;
    "notification.removeActive": Op<{ ids: number[] }, null>;
    "notification.createChannel": Op<NotificationChannel, null>;
    "notification.removeChannel": Op<{ id: string }, null>;
    "notification.listChannels": Op<None, Required<Omit<NotificationChannel, "category">>[]>;
    "notification.registerActionTypes": Op<{ types: { id: string; actions: Action[] }[] }, null>;
    "notification.registerListener": Op<WithChannel, string>;
    "notification.removeListener": Op<WithChannel, null>;
    "notification.isPermissionGranted": Op<None, boolean>;
    "notification.requestPermission": Op<None, "granted" | "denied">;

    "opener.openUrl": Op<{ url: string }, null>;

    "path.resolveDirectory": Op<{ directory: Directory }, string>;
    "path.resolve": Op<{ paths: string[] }, string>;
    "path.normalize": Op<{ path: string }, string>;
    "path.join": Op<{ paths: string[] }, string>;
    "path.dirname": Op<{ path: string }, string>;
    "path.extname": Op<{ path: string }, string>;
    "path.basename": Op<{ path: string; ext?: string }, string>;
    "path.isAbsolute": Op<{ path: string }, boolean>;

    "resources.close": Op<{ id: ResourceId }, null>;

    "tray.new": Op<TrayOptions, ResourceId>;
    "tray.getById": Op<{ id: string }, ResourceId | null>;
    "tray.removeById": Op<{ id: string }, boolean>;
    "tray.setIcon": Op<TrayArg & { icon?: ResourceId; bytes?: Bytes }, null>;
    "tray.setMenu": Op<TrayArg & { menu?: ResourceId | null }, null>;
    "tray.setTooltip": Op<TrayArg & { tooltip?: string | null }, null>;
    "tray.setTitle": Op<TrayArg & { title?: string | null }, null>;
    "tray.setVisible": Op<TrayArg & { visible: boolean }, null>;
    /** Kept; no effect on this desktop. */
    "tray.setIconAsTemplate": Op<TrayArg & { asTemplate: boolean }, null>;
    "tray.setShowMenuOnLeftClick": Op<TrayArg & { onLeftClick: boolean }, null>;

    "updater.check": Op<None, Release | null>;
    "updater.download": Op<Partial<WithChannel>, null>;
    "updater.install": Op<None, null>;
    "updater.downloadAndInstall": Op<Partial<WithChannel>, null>;

    "webview.getAll": Op<None, { label: string; window: string; url: string }[]>;
    "webview.position": Op<{ label?: string }, Point>;
    "webview.size": Op<{ label?: string }, Size>;
    "webview.toggleDevtools": Op<None, boolean>;

    "window.title": Op<None, string>;
    "window.theme": Op<None, "light" | "dark">;
    "window.innerPosition": Op<None, Point>;
    "window.outerPosition": Op<None, Point>;
    "window.innerSize": Op<None, Size>;
    "window.outerSize": Op<None, Size>;
    "window.scaleFactor": Op<None, number>;
    "window.currentMonitor": Op<None, Monitor | null>;
    "window.primaryMonitor": Op<None, Monitor | null>;
    "window.availableMonitors": Op<None, Monitor[]>;
    "window.monitorFromPoint": Op<Point, Monitor | null>;
    "window.cursorPosition": Op<None, Point>;
    "window.getAll": Op<None, string[]>;
    "window.isFocused": Op<None, boolean>;
    "window.isVisible": Op<None, boolean>;
    "window.isEnabled": Op<None, boolean>;
    "window.isDecorated": Op<None, boolean>;
    "window.isResizable": Op<None, boolean>;
    "window.isMinimizable": Op<None, boolean>;
    "window.isMaximizable": Op<None, boolean>;
    "window.isClosable": Op<None, boolean>;
    "window.isMinimized": Op<None, boolean>;
    "window.isMaximized": Op<None, boolean>;
    "window.isFullscreen": Op<None, boolean>;
    "window.isAlwaysOnTop": Op<None, boolean>;
    "window.close": Op<None, null>;
    "window.hide": Op<None, null>;
    "window.minimize": Op<None, null>;
    "window.maximize": Op<None, null>;
    "window.unmaximize": Op<None, null>;
    "window.toggleMaximize": Op<None, null>;
    /** Task and order windows only. */
    "window.setSize": Op<Size, null>;
    "window.startDragging": Op<None, null>;
  }
}
