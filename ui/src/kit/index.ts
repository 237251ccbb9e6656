// The UI kit: every screen builds from these instead of its own widgets.
import "./kit.css";

export { KitProvider, defaultKitTexts, useKitTexts, type KitProviderProps, type KitTexts } from "./texts";
export { Button, IconButton, type ButtonProps, type ButtonSize, type ButtonVariant, type IconButtonProps } from "./Button";
export { Spinner, Skeleton, type SpinnerProps, type SkeletonProps } from "./Spinner";
export { VideoPoster, frameAddress, type VideoPosterProps } from "./VideoPoster";
export {
  Field,
  Input,
  Label,
  TextArea,
  useField,
  useFieldControlProps,
  describedByIds,
  type FieldControlProps,
  type FieldProps,
  type InputProps,
  type LabelProps,
  type TextAreaProps,
} from "./Field";
export { TextField, type TextFieldProps } from "./TextField";
export { Checkbox, type CheckboxProps } from "./Checkbox";
export { Chip, type ChipProps, type ChipState } from "./Chip";
export { Card, Row, Stack, VisuallyHidden, space, type CardProps, type FlexProps, type Space } from "./layout";
export { EmptyState, ErrorState, type EmptyStateProps, type ErrorStateProps } from "./states";
export { Toaster, toast, type ToasterProps } from "./toast";
export {
  ConfirmDialog,
  Dialog,
  Popover,
  Sheet,
  Tooltip,
  type ConfirmDialogProps,
  type DialogProps,
  type PopoverProps,
  type SheetProps,
  type SheetSide,
  type TooltipProps,
} from "./overlays";
export {
  ActionsMenu,
  Menu,
  MenuCheckboxItem,
  MenuItem,
  MenuLabel,
  MenuSeparator,
  type ActionsMenuProps,
  type MenuCheckboxItemProps,
  type MenuItemProps,
  type MenuProps,
} from "./Menu";
export { ContextMenu, ContextMenuItem, ContextMenuSeparator, type ContextMenuItemProps, type ContextMenuProps } from "./ContextMenu";
export {
  RadioGroup,
  Switch,
  Tab,
  TabList,
  TabPanel,
  Tabs,
  type RadioGroupProps,
  type RadioOption,
  type SwitchProps,
} from "./controls";
export { Select, type SelectOption, type SelectProps } from "./Select";
export { Slider, type SliderProps } from "./Slider";
export { Avatar, avatarTint, hiddenAvatarText, initialsOf, type AvatarProps, type AvatarSize } from "./Avatar";
export { Picture, type PictureProps } from "./Picture";
export {
  PictureRulesProvider,
  blurredClass,
  mediaBlur,
  noPictureSwitches,
  pictureMode,
  revealRowClass,
  ruleMode,
  useMediaBlur,
  usePictureMode,
  usePictureSwitches,
  type MediaBlur,
  type PictureMode,
  type PictureRule,
  type PictureScope,
  type PictureSwitches,
} from "./pictureRules";
export { VirtualGrid, VirtualList, gridColumns, gridEntries, type VirtualGridProps, type VirtualListProps } from "./virtual";
export { ThreadList, type ThreadListProps } from "./threadList";
export { Badge, Banner, badgeText, type BadgeProps, type BannerProps, type Tone } from "./feedback";
export { Screen, type ScreenProps } from "./Screen";
export { ToastHost, clearanceOf, showToast, toastEdge, toastClearance, type ToastKind } from "./toasts";
export { SettingsRow, SettingsSection } from "./SettingsSection";
export { PhotoViewer, typingIn, type PhotoViewerProps, type ViewerPicture } from "./PhotoViewer";
export { keyStep, stepTo, swipeStep } from "./viewerSteps";
export { CodeInput, fillCode } from "./CodeInput";
export { CameraDialog } from "./CameraDialog";
export { useCamera, type CameraState } from "./useCamera";
export { UploadProgressBar } from "./UploadProgressBar";
export { useMediaQuery, usePointerWording, type PointerWording } from "./pointer";
export { rovingStep, useRovingFocus, type RovingOptions } from "./roving";
