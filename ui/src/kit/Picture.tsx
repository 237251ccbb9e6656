import clsx from "clsx";
import { ImageOff, RotateCw } from "lucide-react";
import { useEffect, useState, type ImgHTMLAttributes } from "react";
import { useKitTexts } from "./texts";
import "./pictures.css";

// A picture from the network. One that fails to load (the service or a GIF host
// unreachable, a cover gone) is never the browser's broken-image icon: a plain field of the
// picture's own size (its class, and its width and height where given) takes its place,
// with a retry. Inside a control of its own (a tile that opens an album) the field offers
// no second button: the picture loads again by itself when the connection comes back.

export interface PictureProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src" | "onError"> {
  src: string;
}

export function Picture({ src, className, alt = "", width, height, style, ...rest }: PictureProps) {
  const texts = useKitTexts();
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const broken = failed === src;

  useEffect(() => {
    if (!broken) return;
    const again = () => {
      setFailed(null);
      setAttempt((n) => n + 1);
    };
    window.addEventListener("online", again);
    return () => window.removeEventListener("online", again);
  }, [broken]);

  if (broken)
    return (
      <span
        className={clsx("k-picture-failed", className)}
        style={{ ...style, inlineSize: width, blockSize: height }}
        role={alt ? "img" : undefined}
        aria-label={alt || undefined}
        data-failed=""
      >
        <ImageOff className="k-picture-mark" size={18} aria-hidden="true" />
        {/* Hidden inside a control (pictures.css): a button may not hold another. */}
        <button
          type="button"
          className="k-picture-retry"
          aria-label={texts.retry}
          title={texts.retry}
          onClick={(e) => {
            e.stopPropagation();
            setFailed(null);
            setAttempt((n) => n + 1);
          }}
        >
          <RotateCw size={16} aria-hidden="true" />
        </button>
      </span>
    );
  return <img key={attempt} className={className} src={src} alt={alt} width={width} height={height} style={style} onError={() => setFailed(src)} {...rest} />;
}
