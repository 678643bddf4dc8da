// SPDX-License-Identifier: GPL-3.0-or-later
// The page's script: it carries out what the link's logic (the core, compiled to WebAssembly) asks
// — open, close and write ports through Web Serial, WebUSB or the simulated gyro, read the list of
// granted ports, wake it when it wants the time — and shows what it tells, as the desktop window
// does. Every rule (frames, settings, the parameter file, the search, the reply check, the adapter
// chips' requests over WebUSB) is the core's.
import KeltCore from "./kelt-setup.mjs";

const core = await KeltCore();
const $ = (id) => document.getElementById(id);

// The error box's title: the program file's name ("kelt-setup") up to its first ".", its first
// character unchanged and the rest in lower case.
const kErrorTitle = "Kelt-setup";
const kDemoPort = "SIM";
// Bluetooth serial modules (an HC-05, say) offer the Serial Port Profile.
const kSerialPortProfile = "00001101-0000-1000-8000-00805f9b34fb";
const kSerialOptions = { baudRate: 9600, dataBits: 8, stopBits: 1, parity: "none", flowControl: "none" };

// Calls a function of the core with texts and byte arrays as arguments (each copied into the
// core's memory for the call) and returns what it answers: a JSON text parsed, a number as it is.
function call(name, ...args) {
  const held = [];
  const passed = [];
  for (const arg of args) {
    if (typeof arg === "string") {
      const size = core.lengthBytesUTF8(arg) + 1;
      const at = core._malloc(size);
      core.stringToUTF8(arg, at, size);
      held.push(at);
      passed.push(at);
    } else if (arg instanceof Uint8Array) {
      const at = core._malloc(Math.max(arg.length, 1));
      core.HEAPU8.set(arg, at);
      held.push(at);
      passed.push(at, arg.length);
    } else {
      passed.push(arg);
    }
  }
  try {
    return core["_kelt_" + name](...passed);
  } finally {
    held.forEach((at) => core._free(at));
  }
}
const callJson = (name, ...args) => JSON.parse(core.UTF8ToString(call(name, ...args)));
const now = () => performance.now();

const description = callJson("settings_description");
// The adapters the page knows, as the USB chooser's filters; Web Serial's take those with ids.
const usbFilters = callJson("usb_filters");
const serialFilters = usbFilters
  .filter((filter) => filter.vendorId !== undefined)
  .map((filter) => ({ usbVendorId: filter.vendorId, usbProductId: filter.productId }));
const configureIds = ["ComboBox11", "ComboBox12", "ComboBox13", "ComboBox8", "ComboBox9", "ComboBox10", "ComboBox2", "ComboBox1"];
const stateIds = ["Edit22", "Edit23", "Edit24", "Edit15", "Edit18", "Edit21", "Edit1", "Edit4"];
const configure = configureIds.map($);
const state = stateIds.map($);
const positionBox = configure[description.findIndex((setting) => setting.name === "PCB POSITION")];
const switchBox = configure[description.findIndex((setting) => setting.name === "CH5 SWITCH")];

// ---- The message boxes: modal to the page only, so that timers and the port go on meanwhile.

const messageQueue = [];
function showMessage(title, text) {
  messageQueue.push({ title, text });
  if (!$("MessageBox").open) showNextMessage();
}
function showNextMessage() {
  const next = messageQueue.shift();
  if (!next) return;
  $("MessageTitle").textContent = next.title;
  $("MessageText").textContent = next.text;
  $("MessageBox").showModal();
  $("MessageOk").focus();
}
$("MessageOk").addEventListener("click", () => $("MessageBox").close());
$("MessageBox").addEventListener("close", showNextMessage);
const showInformation = (text) => showMessage("Information", text);
const showFailure = (message) => showMessage(kErrorTitle, message);

// ---- The configure boxes: editable, their choices offered in order, typing completed to the first
// choice that begins with what was typed, in any case.

configure.forEach((box, i) => {
  const setting = description[i];
  const list = document.createElement("datalist");
  list.id = box.id + "Choices";
  for (const choice of setting.choices) list.append(new Option(choice));
  document.body.append(list);
  // The list makes the box a combobox to assistive technology, its state (open or not) the browser's.
  box.setAttribute("list", list.id);
  box.setAttribute("aria-label", setting.name + ", configure");
  state[i].setAttribute("aria-label", setting.name + ", state");
  box.addEventListener("input", (event) => {
    if (!event.inputType || !event.inputType.startsWith("insert")) return;
    const typed = box.value;
    const match = setting.choices.find((choice) => choice.toLowerCase().startsWith(typed.toLowerCase()));
    if (match && typed !== "" && match.length > typed.length) {
      box.value = typed + match.slice(typed.length);
      box.setSelectionRange(typed.length, match.length);
    }
  });
});

const lines = (texts) => texts.join("\n");
const configureTexts = () => configure.map((box) => box.value);
const stateTexts = () => state.map((box) => box.value);
// The selected choice of a two-choice box: its text's place among the choices, in any case.
function choiceIndex(box) {
  const setting = description[configure.indexOf(box)];
  return setting.choices.findIndex((choice) => choice.toLowerCase() === box.value.toLowerCase());
}
function selectChoice(box, index) {
  const setting = description[configure.indexOf(box)];
  box.value = index >= 0 ? setting.choices[index] : "";
}

// ---- The ports: the simulated gyro's, and the ports this page was granted through Web Serial and
// WebUSB.

const hasWebSerial = "serial" in navigator;
const hasWebUsb = "usb" in navigator;
let demoOn = false;
// The chip family of each granted USB device the page can drive.
const usbFamilies = new WeakMap();
const isUsbDevice = (port) => hasWebUsb && port instanceof USBDevice;
async function grantedUsbDevices() {
  if (!hasWebUsb) return [];
  const devices = await navigator.usb.getDevices();
  return devices.filter((device) => {
    const classes = [device.deviceClass];
    for (const configuration of device.configurations) {
      for (const usbInterface of configuration.interfaces) classes.push(usbInterface.alternates[0]?.interfaceClass);
    }
    const family = core.UTF8ToString(call("usb_family", device.vendorId, device.productId, lines(classes)));
    if (family) usbFamilies.set(device, family);
    return family !== "";
  });
}
// Granted ports by the names the port row shows: USB1, USB2, ... An adapter plugged in again is a
// new port to the browser, so a port that has gone gives up its name and a new one takes the lowest
// free name, as the system gives ttyUSB0 again: the gyro plugged in again is on the port it was.
// Ports reached through Web Serial and through WebUSB share the names.
const portNames = new Map();
let grantedPorts = [];
async function readGrantedPorts() {
  const [serialPorts, usbDevices] = await Promise.all([hasWebSerial ? navigator.serial.getPorts() : [], grantedUsbDevices()]);
  grantedPorts = [...serialPorts, ...usbDevices];
  for (const port of portNames.keys()) {
    if (!grantedPorts.includes(port)) portNames.delete(port);
  }
  const taken = new Set(portNames.values());
  for (const port of grantedPorts) {
    if (portNames.has(port)) continue;
    let number = 1;
    while (taken.has("USB" + number)) number += 1;
    portNames.set(port, "USB" + number);
    taken.add("USB" + number);
  }
  return grantedPorts.map((port) => portNames.get(port));
}
const portNamed = (name) => grantedPorts.find((port) => portNames.get(port) === name);

// How each port the gyro may be found on was reached, for the note line.
const reachedVia = new Map();

// Each opening's port, reader and chunks on their way (Web Serial hands over up to 255 bytes a
// read; the core's chunker cuts them by 50 ms of silence as the desktop line does).
const openings = new Map();
// A port's close still under way: a port opens again only once it has closed.
const closings = new Map();
// Ports pulled out and not plugged in again: the browser has closed them, and refuses a close.
const pulledOut = new WeakSet();

async function open({ opening, port: name, readSize }) {
  const entry = { port: null, demo: false, reader: null, closed: false };
  openings.set(opening, entry);
  // An open is answered after what the link asked with it has been carried out, as a port's is;
  // one let go of meanwhile is not opened at all.
  await null;
  if (entry.closed) return;
  if (name === kDemoPort) {
    entry.demo = call("demo_open", now(), readSize) === 1;
    if (!entry.demo) openings.delete(opening);
    tell("link_opened", now(), opening, entry.demo ? 0 : 1, "");
    return;
  }
  entry.port = portNamed(name);
  if (!entry.port) {
    openings.delete(opening);
    tell("link_opened", now(), opening, 2, "The port has gone.");
    return;
  }
  if (isUsbDevice(entry.port)) {
    entry.opened = openUsb(opening, entry, readSize);
    return;
  }
  try {
    await closings.get(entry.port);
    if (entry.closed) return;
    entry.opened = entry.port.open({ ...kSerialOptions, bufferSize: 4096 });
    await entry.opened;
  } catch (failure) {
    openings.delete(opening);
    if (entry.closed) return;
    // The browser refuses a port another program holds and a port pulled out alike: the port's
    // disconnect event tells them apart.
    const gone = pulledOut.has(entry.port);
    const inUse = failure.name === "NetworkError" && !gone;
    tell("link_opened", now(), opening, inUse ? 1 : 2, gone ? "The port has gone." : failure.message);
    return;
  }
  // One let go of while it opened is closed by close(), once the open is done.
  if (entry.closed) return;
  call("chunker_open", opening, readSize);
  const bluetooth = entry.port.getInfo().bluetoothServiceClassId !== undefined;
  reachedVia.set(name, bluetooth ? "a Bluetooth serial port, through Web Serial" : "through Web Serial");
  tell("link_opened", now(), opening, 0, "");
  entry.reading = readLoop(opening, entry);
}

async function readLoop(opening, entry) {
  let ended = false;
  // After an error the line can mend from (a framing error, an overrun) the port hands over a new
  // stream; a port that has gone has none.
  while (!ended && !entry.closed && entry.port.readable) {
    entry.reader = entry.port.readable.getReader();
    try {
      for (;;) {
        const { value, done } = await entry.reader.read();
        if (done) {
          ended = true;
          break;
        }
        call("chunker_receive", opening, now(), value);
        drive();
      }
    } catch {
      // The adapter was pulled out or the line failed: a new stream, or none, follows.
    } finally {
      entry.reader.releaseLock();
    }
  }
  if (!entry.closed) lose(opening);
}

// ---- An adapter through WebUSB: the core's chip driver says each step, the page performs it.

async function performUsb(device, step) {
  try {
    switch (step.step) {
      case "openDevice":
        await device.open();
        break;
      case "selectConfiguration":
        if (device.configuration?.configurationValue !== step.number) await device.selectConfiguration(step.number);
        break;
      case "claim":
        await device.claimInterface(step.number);
        break;
      case "release":
        await device.releaseInterface(step.number);
        break;
      case "closeDevice":
        await device.close();
        break;
      case "control": {
        const result = step.direction === "in"
          ? await device.controlTransferIn(step.setup, step.length)
          : await device.controlTransferOut(step.setup, new Uint8Array(step.data));
        const data = result.data ? new Uint8Array(result.data.buffer, result.data.byteOffset, result.data.byteLength) : new Uint8Array();
        return { ok: result.status === "ok", data };
      }
    }
    return { ok: true, data: new Uint8Array() };
  } catch (failure) {
    return { ok: false, data: new Uint8Array(), reason: failure.message };
  }
}

// Lets an opening's device go, each step tried whatever the one before did.
async function closeUsb(opening, device) {
  for (const step of callJson("usb_close", opening)) await performUsb(device, step);
}

// Opens the line; answers whether it opened. One let go of meanwhile stops at its next step, and
// close() lets the device go.
async function openUsb(opening, entry, readSize) {
  const device = entry.port;
  await closings.get(device);
  let step = callJson("usb_start", opening, usbFamilies.get(device) ?? "");
  while (step.step !== "opened" && step.step !== "failed") {
    if (entry.closed) return true;
    const outcome = await performUsb(device, step);
    step = callJson("usb_done", opening, outcome.ok ? 1 : 0, outcome.data);
  }
  if (step.step === "failed") {
    await closeUsb(opening, device);
    openings.delete(opening);
    if (!entry.closed) {
      const gone = pulledOut.has(device);
      tell("link_opened", now(), opening, gone ? 2 : step.unreachable ? 3 : 2, gone ? "The port has gone." : step.failure);
    }
    return false;
  }
  if (entry.closed) return true;
  entry.usb = step;
  call("chunker_open", opening, readSize);
  reachedVia.set(portNames.get(device), `a ${step.family} adapter, through WebUSB`);
  tell("link_opened", now(), opening, 0, "");
  entry.reading = usbReadLoop(opening, entry);
  return true;
}

async function usbReadLoop(opening, entry) {
  const device = entry.port;
  // Whole packets at a time, so that a chip's own framing (FTDI's status bytes) stays in step.
  const size = entry.usb.inPacketSize * 8;
  while (!entry.closed) {
    let result;
    try {
      result = await device.transferIn(entry.usb.in, size);
    } catch {
      break;  // pulled out, or let go of by close()
    }
    if (result.status === "stall") {
      if (!(await device.clearHalt("in", entry.usb.in).then(() => true, () => false))) break;
      continue;
    }
    if (result.data?.byteLength) {
      call("usb_received", opening, now(), new Uint8Array(result.data.buffer, result.data.byteOffset, result.data.byteLength));
      drive();
    }
  }
  if (!entry.closed) lose(opening);
}

// A port the link had open is gone or has failed: it is closed, and the link told.
function lose(opening) {
  close(opening);
  tell("link_lost", now(), opening);
}

// The line's close through WebUSB: DTR and RTS down, the interfaces released (which ends the read
// under way) and the device closed, once its opening has stopped.
async function closeUsbOpening(opening, entry) {
  if (!(await entry.opened)) return;
  const writing = entry.writing;
  await writing;
  await closeUsb(opening, entry.port);
  await entry.reading;
}

async function close(opening) {
  const entry = openings.get(opening);
  if (!entry) return;
  openings.delete(opening);
  entry.closed = true;
  if (entry.demo) call("demo_close");
  if (!entry.port) return;
  call("chunker_close", opening);
  // A port closes only with its streams let go (it refuses while either is locked, and would stay
  // open for good, refusing every later open): an open under way ends first, the read loop's read
  // is cancelled and the loop has let go of its reader, and a write under way is aborted. A port
  // whose open this opening never began, or that refused it, is not this opening's to close.
  const closing = isUsbDevice(entry.port) ? closeUsbOpening(opening, entry) : (async () => {
    await closings.get(entry.port);
    if (!(await entry.opened?.then(() => true, () => false))) return;
    await entry.reader?.cancel().catch(() => {});
    await entry.reading;
    await entry.writer?.abort().catch(() => {});
    await entry.writing;
    if (!pulledOut.has(entry.port)) await entry.port.close().catch(() => {});
  })();
  closings.set(entry.port, closing);
  await closing;
  if (closings.get(entry.port) === closing) closings.delete(entry.port);
}

function write({ opening, bytes }) {
  const entry = openings.get(opening);
  if (!entry) return;
  if (entry.demo) {
    call("demo_write", now(), new Uint8Array(bytes));
    return;
  }
  if (isUsbDevice(entry.port)) {
    entry.writing = (entry.writing ?? Promise.resolve()).then(async () => {
      if (entry.closed) return;
      // A failed write shows as the port's loss in its read loop.
      await entry.port.transferOut(entry.usb.out, new Uint8Array(bytes)).catch(() => {});
    });
    return;
  }
  // One write at a time holds the port's writer: a write waits for the one before it.
  entry.writing = (entry.writing ?? Promise.resolve()).then(async () => {
    if (entry.closed || !entry.port.writable) return;
    entry.writer = entry.port.writable.getWriter();
    try {
      await entry.writer.write(new Uint8Array(bytes));
    } catch {
      // A failed write shows as the port's loss in its read loop.
    } finally {
      entry.writer.releaseLock();
      entry.writer = null;
    }
  });
}

async function readPortList() {
  const names = await readGrantedPorts();
  // A Bluetooth serial port tells its service class; a USB adapter has none.
  const bluetooth = grantedPorts
    .filter((port) => !isUsbDevice(port) && port.getInfo().bluetoothServiceClassId !== undefined)
    .map((port) => portNames.get(port));
  if (demoOn) names.push(kDemoPort);
  tell("link_ports_read", now(), lines(names), lines(bluetooth));
}

// ---- Driving the link: every event goes in with the time, what it asks is carried out, what it
// tells is shown, and a timer wakes it when it next wants the time.

function tell(name, ...args) {
  carryOut(callJson(name, ...args));
}

function carryOut(outputs) {
  for (const output of outputs) {
    switch (output.ask) {
      case "open": open(output); break;
      case "close": close(output.opening); break;
      case "write": write(output); break;
      case "readPortList": readPortList(); break;
      default: show(output);
    }
  }
  drive();
}

let wake = null;
// Hands over whatever has come due (the simulated gyro's chunks, chunks cut by silence, the link's
// timers) and sets the timer for the next.
function drive() {
  const time = now();
  for (const [opening, entry] of openings) {
    const chunks = entry.demo ? callJson("demo_pump", time) : callJson("chunker_take", opening, time);
    for (const chunk of chunks) carryOut(callJson("link_received", time, opening, new Uint8Array(chunk)));
  }
  const linkDue = call("link_next_due");
  if (linkDue >= 0 && linkDue <= time) carryOut(callJson("link_time_passed", time));
  const dues = [call("link_next_due"), call("demo_next_due")];
  for (const opening of openings.keys()) dues.push(call("chunker_next_due", opening));
  const next = Math.min(...dues.filter((due) => due >= 0));
  clearTimeout(wake);
  if (Number.isFinite(next)) wake = setTimeout(drive, Math.max(0, Math.ceil(next - now())) + 1);
}

// ---- What the link tells, shown as the desktop window shows it.

let note = "none";
function showNote(kind, text) {
  note = kind;
  $("PortNote").textContent = text;
}
function noPortNote() {
  if (!hasWebSerial && !hasWebUsb) {
    return window.isSecureContext
      ? "No serial port is reachable from this browser, nor from any on an iPhone: use Chrome or Edge on a " +
          "computer or on Android. \"Try without a gyro\" works here."
      : "Serial ports are reachable only from a page served over HTTPS. \"Try without a gyro\" works here.";
  }
  return grantedPorts.length === 0
    ? "No port chosen yet: plug in the gyro's USB adapter and press \"Choose port\"."
    : null;
}

function show(news) {
  switch (news.news) {
    case "searchingOn":
      $("edit3").value = news.port;
      $("Button6").disabled = true;
      if (note === "noPorts") showNote("none", "");
      break;
    case "connectedOn":
      $("edit3").value = news.port;
      $("Button6").disabled = false;
      showNote("none", reachedVia.has(news.port) ? `The gyro is on ${news.port}: ${reachedVia.get(news.port)}.` : "");
      break;
    case "lost":
      $("edit3").value = "";
      $("Button6").disabled = true;
      showNote("unplugged", news.note);
      break;
    case "portsAbsent":
      $("edit3").value = "";
      $("Button6").disabled = true;
      if (note !== "unplugged") showNote("noPorts", noPortNote() ?? news.note);
      break;
    case "portUnavailable":
      showNote("portProblem", news.note);
      break;
    case "listFailure":
      showFailure(news.failure);
      break;
    case "state":
      news.texts.forEach((text, i) => { state[i].value = text; });
      break;
    case "replyChecked":
      if (!news.replied) showInformation("No Respond!");
      else if (news.command === "modify")
        showInformation(call("settings_equal", lines(configureTexts()), lines(stateTexts())) ? "Modify Sucess!" : "No Sucess!");
      break;
  }
}

// ---- The buttons.

let fileAccepted = false;

function modify() {
  const answer = callJson("link_modify", now(), lines(configureTexts()));
  if (answer.failure !== undefined) showFailure(answer.failure);
  else carryOut(answer);
}

function saveToFile() {
  const decimalTexts = configureTexts().slice(0, 6);
  const content = core.UTF8ToString(call("paramfile_build", lines(decimalTexts), choiceIndex(positionBox), choiceIndex(switchBox)));
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([content], { type: "application/octet-stream" }));
  link.download = $("Edit2").value || "kelt-setup.txt";
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

async function loadFile(file) {
  let content;
  try {
    // Read no further than a parameter file can reach: the core refuses anything longer, however
    // large it is, without its being read whole.
    content = new Uint8Array(await file.slice(0, call("paramfile_read_limit")).arrayBuffer());
  } catch (failure) {
    // A file that cannot be read leaves the one accepted before standing.
    showFailure(`Cannot read file "${file.name}". ${failure.message}`);
    return;
  }
  const loaded = callJson("paramfile_read", content);
  if (loaded.rejected !== undefined) {
    fileAccepted = false;
    showMessage("Error", loaded.rejected);
    return;
  }
  if (loaded.failure !== undefined) {
    fileAccepted = false;
    showFailure(loaded.failure);
    return;
  }
  loaded.texts.forEach((text, i) => { configure[i].value = text; });
  selectChoice(positionBox, loaded.positionIndex);
  selectChoice(switchBox, loaded.switchIndex);
  fileAccepted = true;
  $("Edit2").value = file.name;
}

$("Button2").addEventListener("click", modify);
$("Button5").addEventListener("click", () => tell("link_read", now()));
$("Button3").addEventListener("click", saveToFile);
$("SpeedButton1").addEventListener("click", () => $("OpenDialog1").click());
$("OpenDialog1").addEventListener("change", () => {
  const file = $("OpenDialog1").files[0];
  $("OpenDialog1").value = "";
  if (file) loadFile(file);
});
$("Button6").addEventListener("click", () => {
  if (fileAccepted) modify();
  else showMessage("Error", "Data Error!");
});
$("Button4").addEventListener("click", () => {
  tell("link_close_gyro_port");
  window.close();
});
$("TryDemo").addEventListener("click", () => {
  demoOn = !demoOn;
  $("TryDemo").setAttribute("aria-pressed", String(demoOn));
});
// The way "Choose port" takes: WebUSB where the browser has no Web Serial, or where the pilot ticks
// it (on a phone it starts ticked: Web Serial there reaches Bluetooth ports, and wired adapters
// only on some phones).
$("WebUsb").checked = hasWebUsb && (!hasWebSerial || navigator.userAgentData?.mobile === true);
$("WebUsb").disabled = !hasWebUsb || !hasWebSerial;
const everyPortAllowed = () => hasWebSerial && !$("WebUsb").checked;
$("EveryPort").disabled = !everyPortAllowed();
$("WebUsb").addEventListener("change", () => { $("EveryPort").disabled = !everyPortAllowed(); });

// Web Serial's chooser: the known adapters, and paired Bluetooth serial modules where the browser
// reaches them (one that does not refuses the Bluetooth filter, and is asked again without it).
async function requestSerialPort() {
  if ($("EveryPort").checked) return navigator.serial.requestPort({ allowedBluetoothServiceClassIds: [kSerialPortProfile] });
  try {
    return await navigator.serial.requestPort({
      filters: [...serialFilters, { bluetoothServiceClassId: kSerialPortProfile }],
      allowedBluetoothServiceClassIds: [kSerialPortProfile],
    });
  } catch (failure) {
    if (failure.name !== "TypeError") throw failure;
    return navigator.serial.requestPort({ filters: serialFilters });
  }
}

$("ChoosePort").addEventListener("click", async () => {
  if (!hasWebSerial && !hasWebUsb) {
    showNote("portProblem", noPortNote());
    return;
  }
  try {
    if ($("WebUsb").checked) await navigator.usb.requestDevice({ filters: usbFilters });
    else await requestSerialPort();
  } catch {
    return;  // the chooser was closed without a choice
  }
  showNote("none", "");
});
if (hasWebUsb) {
  // A granted adapter plugged in again is searched without asking; one pulled out is lost.
  navigator.usb.addEventListener("connect", (event) => {
    pulledOut.delete(event.device);
    readGrantedPorts();
  });
  navigator.usb.addEventListener("disconnect", (event) => {
    pulledOut.add(event.device);
    for (const [opening, entry] of openings) {
      if (entry.port === event.device && entry.reading) lose(opening);
    }
  });
}
if (hasWebSerial) {
  // A replugged adapter is granted again without asking; the search reads the list at its next pass.
  navigator.serial.addEventListener("connect", (event) => {
    pulledOut.delete(event.target);
    readGrantedPorts();
  });
  // A port pulled out is lost; one still opening is answered by its open, which then fails.
  navigator.serial.addEventListener("disconnect", (event) => {
    pulledOut.add(event.target);
    for (const [opening, entry] of openings) {
      if (entry.port === event.target && entry.reading) lose(opening);
    }
  });
}
// ---- The page's version (the programs'), and a new one that the next start will take.

const release = core.UTF8ToString(call("version"));
$("Version").textContent = `version ${release}`;
function tellWaiting(worker) {
  navigator.serviceWorker.addEventListener("message", (event) => {
    const next = event.data?.release;
    $("Version").textContent = `version ${release}, ${next && next !== release ? next : "an update"} at the next start`;
  }, { once: true });
  navigator.serviceWorker.startMessages();
  worker.postMessage("release");
}
if ("serviceWorker" in navigator) {
  // A first visit installs the page's files; only a later one has a version to tell of.
  navigator.serviceWorker.register("service-worker.js").then((registration) => {
    if (registration.waiting && navigator.serviceWorker.controller) tellWaiting(registration.waiting);
    registration.addEventListener("updatefound", () => {
      const worker = registration.installing;
      worker?.addEventListener("statechange", () => {
        if (worker.state === "installed" && navigator.serviceWorker.controller) tellWaiting(worker);
      });
    });
  });
}

tell("link_start", now());
// The window is ready: for the tests, and in the browser's performance timeline (make bench).
document.documentElement.dataset.ready = "true";
performance.mark("kelt-setup ready");
