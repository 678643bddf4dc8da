// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for WebUSB with one CH340 adapter behind it, and no Web Serial, put into the page
// before its script runs: the page's WebUSB path driven without a device. The adapter answers its
// descriptors and the chip's version, keeps every control transfer the page sends, and its gyro
// sends the beacon once DTR and RTS are up, and answers a read command with one fixed state frame.
// The test grants it through the chooser, pulls it out and plugs it in again (a new device object,
// as the browser gives), or has a driver of the system hold it.
(() => {
  delete Navigator.prototype.serial;
  const beacon = [0xaa, 0xbb, 0x55];
  const payload = [0x01, 15, 12, 10, 4, 5, 6];
  const frame = [0xbb, 0x03, ...payload];
  frame.push(frame.reduce((sum, byte) => sum + byte, 0) & 0xff);
  const deviceDescriptor = [0x12, 0x01, 0x10, 0x01, 0xff, 0x00, 0x00, 0x08, 0x86, 0x1a, 0x23, 0x75, 0x64, 0x02,
                            0x00, 0x02, 0x00, 0x01];
  const configurationDescriptor = [0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x31,
                                   0x09, 0x04, 0x00, 0x00, 0x03, 0xff, 0x01, 0x02, 0x00,
                                   0x07, 0x05, 0x82, 0x02, 0x20, 0x00, 0x00,
                                   0x07, 0x05, 0x02, 0x02, 0x20, 0x00, 0x00,
                                   0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x01];

  const fake = {
    granted: false,
    plugged: true,
    heldBySystem: false,
    chooserOptions: [],
    controls: [],
    writes: [],
    firstBeaconAt: null,
    device: null,
    unplug() {
      fake.plugged = false;
      fake.device.gone();
      const event = new Event("disconnect");
      event.device = fake.device;
      usb.dispatchEvent(event);
    },
    plug() {
      fake.plugged = true;
      fake.device = new FakeUsbDevice();
      const event = new Event("connect");
      event.device = fake.device;
      usb.dispatchEvent(event);
    },
  };
  const view = (bytes) => new DataView(new Uint8Array(bytes).buffer);

  class FakeUsbDevice {
    constructor() {
      this.vendorId = 0x1a86;
      this.productId = 0x7523;
      this.deviceClass = 0xff;
      this.configurations = [{ configurationValue: 1, interfaces: [{ interfaceNumber: 0, alternates: [{ interfaceClass: 0xff }] }] }];
      this.configuration = null;
      this.opened = false;
      this.received = [];
      this.waiting = null;
    }

    check() {
      if (!fake.plugged || fake.device !== this) throw new DOMException("The device was disconnected.", "NotFoundError");
    }

    async open() { this.check(); this.opened = true; }
    async selectConfiguration() { this.check(); this.configuration = this.configurations[0]; }
    async claimInterface() {
      this.check();
      if (fake.heldBySystem) throw new DOMException("Unable to claim interface.", "NetworkError");
    }
    async releaseInterface() { this.stop(); }
    async close() { this.stop(); this.opened = false; }

    // Ends the line: the beacon stops, and a transfer waiting for bytes fails.
    stop() {
      clearInterval(this.beacon);
      this.beacon = null;
      this.waiting?.reject(new DOMException("The transfer was cancelled.", "AbortError"));
      this.waiting = null;
    }
    gone() { this.stop(); }

    async controlTransferIn(setup, length) {
      this.check();
      fake.controls.push({ ...setup, length });
      if (setup.requestType === "standard" && setup.request === 6) {
        const bytes = setup.value === 0x0100 ? deviceDescriptor : configurationDescriptor;
        return { status: "ok", data: view(bytes.slice(0, length)) };
      }
      if (setup.requestType === "vendor" && setup.request === 0x5f) return { status: "ok", data: view([0x31, 0x00]) };
      return { status: "stall" };
    }

    async controlTransferOut(setup, data) {
      this.check();
      fake.controls.push({ ...setup, data: [...(data ?? [])] });
      // DTR and RTS up (their bits low in the inverted modem byte): the gyro on the far end starts.
      if (setup.requestType === "vendor" && setup.request === 0xa4 && !this.beacon && (setup.value & 0x60) === 0) {
        this.beacon = setInterval(() => {
          fake.firstBeaconAt ??= performance.now();
          this.deliver(beacon);
        }, 100);
      }
      return { status: "ok", bytesWritten: data?.length ?? 0 };
    }

    deliver(bytes) {
      this.received.push(...bytes);
      if (this.waiting) {
        this.waiting.resolve({ status: "ok", data: view(this.received.splice(0)) });
        this.waiting = null;
      }
    }

    transferIn(endpoint, length) {
      this.check();
      if (this.received.length) return Promise.resolve({ status: "ok", data: view(this.received.splice(0, length)) });
      return new Promise((resolve, reject) => { this.waiting = { resolve, reject }; });
    }

    async transferOut(endpoint, data) {
      this.check();
      const bytes = [...data];
      fake.writes.push({ at: performance.now(), bytes, endpoint });
      if (bytes[0] === 0xaa && bytes[1] === 0x01) setTimeout(() => this.deliver(frame), 10);
      return { status: "ok", bytesWritten: bytes.length };
    }
  }

  const usb = new EventTarget();
  usb.getDevices = async () => (fake.granted && fake.plugged ? [fake.device] : []);
  usb.requestDevice = async (options) => {
    fake.chooserOptions.push(options);
    if (!fake.plugged) throw new DOMException("No device selected.", "NotFoundError");
    fake.granted = true;
    return fake.device;
  };
  fake.device = new FakeUsbDevice();
  Object.defineProperty(Navigator.prototype, "usb", { get: () => usb, configurable: true });
  window.USBDevice = FakeUsbDevice;
  window.fakeUsb = fake;
})();
