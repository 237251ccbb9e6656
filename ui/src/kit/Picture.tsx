import clsx from "clsx";
import { ImageOff, RotateCw, UserRound } from "lucide-react";
import { useEffect, useState, type ImgHTMLAttributes } from "react";
import { hiddenAvatarText } from "./Avatar";
import { blurredClass, usePictureMode, type PictureRule } from "./pictureRules";
import { useKitTexts } from "./texts";
import "./pictures.css";

export interface PictureProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src" | "onError"> {
  src: string | null | undefined;
  // The media-content rule the picture follows (see pictureRules.tsx); a picture of no one
  // (a GIF, the user's own media) has none.
  rule?: PictureRule;
  // Whose picture it is: a hidden picture shows the name's first two characters instead.
  name?: string | null;
}

// A picture from the network. A person's picture or a medium is drawn as the media-content
// switches say: as it is, blurred until pointed at, or (a person's picture in Safe for Work
// mode) not at all, its place kept by the name's first characters or a person icon.
export function Picture({ rule, ...props }: PictureProps) {
  if (rule) return <RuledPicture rule={rule} {...props} />;
  const { name: _whose, ...picture } = props; // eslint-disable-line @typescript-eslint/no-unused-vars -- a name matters only to a ruled picture
  return <LoadedPicture {...picture} />;
}

function RuledPicture({ rule, name, className, alt, ...rest }: PictureProps & { rule: PictureRule }) {
  const mode = usePictureMode(rule);
  if (mode === "hide") {
    const text = hiddenAvatarText(name);
    return (
      <span className={clsx("k-picture-hidden", className)} data-picture="hidden" role={alt ? "img" : undefined} aria-label={alt || undefined}>
        {text ? <span aria-hidden="true">{text}</span> : <UserRound aria-hidden="true" />}
      </span>
    );
  }
  return <LoadedPicture {...rest} className={clsx(className, mode === "blur" && blurredClass)} alt={alt} data-picture={mode} />;
}

// One that fails to load (the service or a GIF host unreachable, a cover gone) is never the
// browser's broken-image icon: a plain field of the picture's own size (its class, and its
// width and height where given) takes its place, with a retry. Inside a control of its own
// (a tile that opens an album) the field offers no second button: the picture loads again
// by itself when the connection comes back.
function LoadedPicture({ src, className, alt = "", width, height, style, ...rest }: Omit<PictureProps, "rule" | "name">) {
  const texts = useKitTexts();
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const broken = !!src && failed === src;

  useEffect(() => {
    if (!broken) return;
    const again = () => {
      setFailed(null);
      setAttempt((n) => n + 1);
    };
    window.addEventListener("online", again);
    return () => window.removeEventListener("online", again);
  }, [broken]);

  if (!src) return null;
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
  return <img key={attempt} {...rest} className={className} src={src} alt={alt} width={width} height={height} style={style} onError={() => setFailed(src)} />;
}
