// Entry of the shipped bundle: the desktop window's transport.
import { render } from "preact";
import { setTransport } from "./bridge/bridge";
import { createDesktopTransport } from "./bridge/desktop_transport";
import { Root } from "./ui/app";
import "../styles/app.css";

setTransport(createDesktopTransport());
render(<Root />, document.getElementById("root")!);
