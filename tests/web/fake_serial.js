// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for Web Serial with one USB adapter behind it, put into the page before its script
// runs, so that the page's serial path can be driven without a device: the adapter is granted,
// plugged, held by another program or pulled out as the test says, and its line may fail while it
// stays plugged. The gyro behind it sends its beacon from a moment after the port opens, and
// answers a read command with one fixed state frame, in two pieces 10 ms apart, as a real adapter
// may hand it over. Everything written is kept with its time, and when the first beacon went out.
// The port keeps Web Serial's rules: it opens once at a time, refuses to close while either of its
// streams is locked (and then stays open), and refuses to close when it is closed, as it is once
// pulled out; each refused close is counted.
(() => {
  const beacon = [0xaa, 0xbb, 0x55];
  const payload = [0x01, 15, 12, 10, 4, 5, 6];
  const frame = [0xbb, 0x03, ...payload];
  frame.push(frame.reduce((sum, byte) => sum + byte, 0) & 0xff);

  const fake = {
    granted: false,
    plugged: true,
    inUse: false,
    chooserOptions: [],
    writes: [],
    firstBeaconAt: null,
    // How long an open takes (one is under way while opening is true), and how long each write
    // takes to go out, from its start (its time among the writes).
    openMs: 0,
    opening: false,
    opens: 0,
    writeMs: 0,
    refusedCloses: 0,
    bluetooth: false,
  };

  class FakePort extends EventTarget {
    // An FTDI adapter, or a Bluetooth serial port (the Serial Port Profile's service class).
    getInfo() {
      return fake.bluetooth
        ? { bluetoothServiceClassId: "00001101-0000-1000-8000-00805f9b34fb" }
        : { usbVendorId: 0x0403, usbProductId: 0x6001 };
    }

    async open() {
      if (this.isOpen) throw new DOMException("The port is already open.", "InvalidStateError");
      if (fake.opening) throw new DOMException("A call to open() is already in progress.", "InvalidStateError");
      fake.opening = true;
      fake.opens += 1;
      await new Promise((resolve) => setTimeout(resolve, fake.openMs));
      fake.opening = false;
      if (!fake.plugged || fake.inUse) throw new DOMException("Failed to open serial port.", "NetworkError");
      this.isOpen = true;
      const port = this;
      this.readable = new ReadableStream({
        start(controller) {
          port.controller = controller;
          port.beacon = setInterval(() => {
            fake.firstBeaconAt ??= performance.now();
            controller.enqueue(new Uint8Array(beacon));
          }, 100);
        },
        cancel() {
          clearInterval(port.beacon);
        },
      });
      this.writable = new WritableStream({
        async write(chunk) {
          fake.writes.push({ at: performance.now(), bytes: Array.from(chunk) });
          await new Promise((resolve) => setTimeout(resolve, fake.writeMs));
          if (chunk[0] === 0xaa && chunk[1] === 0x01) {
            setTimeout(() => port.controller.enqueue(new Uint8Array(frame.slice(0, 5))), 20);
            setTimeout(() => port.controller.enqueue(new Uint8Array(frame.slice(5))), 30);
          }
        },
      });
    }

    async close() {
      const refusal = !this.isOpen
        ? new DOMException("The port is already closed.", "InvalidStateError")
        : this.readable?.locked || this.writable?.locked
          ? new TypeError("Cannot cancel a locked stream")
          : null;
      if (refusal) {
        fake.refusedCloses += 1;
        throw refusal;
      }
      this.end();
    }

    // The line fails for good: its stream reports the failure and no new one follows, while the
    // port stays open until the page closes it.
    fail() {
      clearInterval(this.beacon);
      this.controller?.error(new DOMException("The device has been lost.", "UnknownError"));
      this.readable = null;
    }

    unplug() {
      this.fail();
      this.end();
    }

    end() {
      clearInterval(this.beacon);
      this.isOpen = false;
      this.readable = null;
      this.writable = null;
    }
  }

  const port = new FakePort();
  const serial = new EventTarget();
  serial.getPorts = async () => (fake.granted && fake.plugged ? [port] : []);
  serial.requestPort = async (options) => {
    fake.chooserOptions.push(options);
    fake.granted = true;
    return port;
  };
  const tell = (type) => {
    const event = new Event(type);
    Object.defineProperty(event, "target", { value: port });
    serial.dispatchEvent(event);
  };
  fake.unplug = () => {
    fake.plugged = false;
    port.unplug();
    tell("disconnect");
  };
  fake.failLine = () => port.fail();
  fake.plug = () => {
    fake.plugged = true;
    tell("connect");
  };
  Object.defineProperty(Navigator.prototype, "serial", { get: () => serial, configurable: true });
  window.fakeSerial = fake;
})();
