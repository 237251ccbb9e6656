import { PopIn, ringOf, type NowTiming } from "./nowMarkers";

// The Now map's extras on a marker: the ring of time left and, for a marker the map has
// not shown before, its pop-in.

const SVG = "http://www.w3.org/2000/svg";

function ringElement(element: HTMLElement): SVGSVGElement {
  let svg = element.querySelector<SVGSVGElement>("svg.mp-ring");
  if (svg) return svg;
  svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "mp-ring");
  svg.setAttribute("viewBox", "0 0 40 40");
  svg.setAttribute("aria-hidden", "true");
  for (const part of ["mp-ring-track", "mp-ring-fill"]) {
    const circle = document.createElementNS(SVG, "circle");
    circle.setAttribute("class", part);
    circle.setAttribute("cx", "20");
    circle.setAttribute("cy", "20");
    circle.setAttribute("r", "18");
    circle.setAttribute("pathLength", "100");
    circle.setAttribute("transform", "rotate(-90 20 20)");
    svg.appendChild(circle);
  }
  element.appendChild(svg);
  return svg;
}

export function paintRing(element: HTMLElement, timing: NowTiming, now: number): void {
  const ring = ringOf(timing, now);
  element.classList.add("mp-now");
  if (!ring) {
    element.querySelector("svg.mp-ring")?.remove();
    delete element.dataset.ring;
    return;
  }
  const svg = ringElement(element);
  element.dataset.ring = ring.state;
  svg.querySelector(".mp-ring-fill")?.setAttribute("stroke-dasharray", `${(ring.share * 100).toFixed(1)} 100`);
}

// Pops a marker in after its turn; markers already seen on this map (drawn anew after a
// change) stay as they are.
export function popIn(element: HTMLElement, id: string, seen: Set<string>, queue: PopIn, now: number): void {
  if (seen.has(id)) return;
  seen.add(id);
  element.classList.add("mp-pop");
  element.style.animationDelay = `${queue.next(now)}ms`;
}
